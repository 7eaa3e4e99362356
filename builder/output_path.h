// The output's path, judged before any work is done, so a run that cannot end in a
// self-extractor fails at once with one line rather than after packing.
#pragma once

#include <string>
#include <vector>

// Fails when output cannot become the self-extractor: it is a folder, the folder it
// goes in is missing or cannot be written, or it is one of inputs (the same file by
// device and inode, which renaming the output into place would replace).
void check_output_path(const std::string& output, const std::vector<std::string>& inputs);

// Fails when output is already one of files, which renaming it into place would replace.
void check_output_not_among(const std::string& output, const std::vector<std::string>& files);

// Advice for a Windows self-extractor named without ".exe", which Windows needs to run
// it; "" when the name has it (in any case).
std::string windows_name_advice(const std::string& output);
