// Cabinet extraction through FDI.
#pragma once

struct ArchiveView;

// Extracts every file of the cabinet that view shows into the current directory. FDI
// opens it by the view's name and reads it through the view. Returns 0 when every file
// was extracted and FDI was released, -1 otherwise.
int extract_cabinet_view(const ArchiveView* view);

// extract_cabinet_view of the cabinet file at path.
int extract_cabinet(const char* path);
