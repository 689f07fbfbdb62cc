// The form of a Windows path that the file calls receive.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The extended-length form of an absolute Windows path, which the system
// takes literally: no 260-character limit, and device names such as CON or
// NUL are ordinary file names there. "X:\a" becomes "\\?\X:\a" and
// "\\server\share\a" becomes "\\?\UNC\server\share\a", with '/' turned into
// '\'; a path already in that form stays as it is. Relative, drive-relative
// and rooted paths without a drive are returned unchanged, since the
// extended form cannot express them.
std::string ExtendedLengthPath(std::string_view path);

// The path made absolute against `currentFolder` (an absolute path, as the
// system reports the current folder), so that it has an extended-length
// form: a relative path is put below the current folder and a rooted path
// without a drive ("\a") onto the current folder's drive or share, with
// '/' turned into '\' in the part added. Absolute and drive-relative
// ("X:a") paths are returned unchanged. Components such as "." are kept as
// they are.
std::string AbsolutePath(std::string_view path, std::string_view currentFolder);

}  // namespace platform
