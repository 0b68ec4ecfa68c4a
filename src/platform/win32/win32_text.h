// Text between the two forms Windows gives it: UTF-16, in which the system
// keeps names, paths and the command line, and the ANSI code page, in which
// this program shows and stores every name. The ANSI form of a name is the
// one the ANSI file functions give: a character the code page lacks becomes a
// look-alike or '?', so that form may stand for several names, and opening a
// file by it may open another. Files are therefore always reached by their
// UTF-16 names, here by full "\\?\" paths, which the system takes as they are:
// no MAX_PATH limit, trailing dots and blanks kept, '/' not a separator.
// Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace dirtally {

// `ansi`, bytes of the ANSI code page, as UTF-16.
std::wstring wideFromAnsi(std::string_view ansi);

// The ANSI form of `wide`, with the bytes the ANSI functions give for it.
// *exact, when given, tells whether that form reads back as `wide` itself.
std::string ansiFromWide(std::wstring_view wide, bool* exact = nullptr);

// The program's own byte form of a UTF-16 name, kept beside the ANSI form
// where the two differ (DirEntry::nativeName): UTF-8, with an unpaired
// surrogate, which a Windows name may hold, in the three bytes UTF-8 would
// give it. Any UTF-16 text comes back whole from it, and texts joined in
// this form are the form of the joined texts, so an ASCII suffix may simply
// be appended.
std::string nativeFromWide(std::wstring_view wide);
std::wstring wideFromNative(std::string_view native);

// The prefixed full path of `path` as the user typed it, relative to the
// process's current directory or absolute, on a drive or a share:
// "\\?\C:\dir" or "\\?\UNC\server\share\dir", no separator at the end but
// for a drive's root ("\\?\C:\"). Empty when the system cannot make one.
std::wstring fullWidePath(const std::wstring& path);

// `directory` (a prefixed full path) and `name` joined by one backslash.
std::wstring joinWidePath(const std::wstring& directory, std::wstring_view name);

}  // namespace dirtally
