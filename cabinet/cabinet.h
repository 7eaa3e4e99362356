// Cabinet extraction through FDI.
#pragma once

struct ArchiveView;
struct RunReport;

// The report that prints what becomes of each file, and every message, as the cabinet
// stub shows them.
extern const RunReport cabinet_printed_report;

// Extracts every file of the cabinet that view shows into the folder base ("" for the
// current directory; otherwise a folder path the caller trusts: see member_output.h),
// telling report what becomes of each file, on the calling thread. FDI opens the
// cabinet by the view's name and reads it through the view. Returns 0 when every file
// was extracted and FDI was released, -1 otherwise.
int extract_cabinet_view(const ArchiveView* view, const char* base = "",
                         const RunReport* report = &cabinet_printed_report);

// extract_cabinet_view of the cabinet file at path.
int extract_cabinet(const char* path, const char* base = "", const RunReport* report = &cabinet_printed_report);
