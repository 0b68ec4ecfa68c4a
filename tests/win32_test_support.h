// Test helpers of Windows only: files, directories and runs of the program
// by UTF-16 paths and arguments, for names the ANSI code page cannot hold.
// Paths are made full and prefixed, so they may be longer than MAX_PATH.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace dirtally::testing {

std::wstring widen(const std::string& ansi);
void writeFileW(const std::wstring& path, const std::string& content);
void makeDirectoriesW(const std::wstring& path);
std::string readFileW(const std::wstring& path);
bool fileExistsW(const std::wstring& path);
// The attributes of `path` (FILE_ATTRIBUTE_*), or INVALID_FILE_ATTRIBUTES.
unsigned long fileAttributesW(const std::wstring& path);
void setFileAttributesW(const std::wstring& path, unsigned long attributes);
// The names in the directory `path`, sorted, without "." and "..".
std::vector<std::wstring> directoryNamesW(const std::wstring& path);

// runDirtally with UTF-16 arguments and directory, as a command prompt
// passes them, with `environment` ("NAME=value") set over the test's own.
ProcessResult runDirtallyW(const std::vector<std::wstring>& args, const std::wstring& cwd,
                           const std::vector<std::string>& environment = {});

}  // namespace dirtally::testing
