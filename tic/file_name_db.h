#pragma once
// The file-name database "FILES.VDR" of a file area: a vdDataBase of the
// keys of the names of the files that the area's directory holds (or held),
// through which the TIC import, the HatchNew magic name and the new-file scan
// tell a new file from one already seen. The database builder vdrutil makes
// it for a directory that has none.
//
//   vdrutil [/SILENT] BuildDataBase DIR
//
// writes DIR/FILES.VDR with the key of every regular file of DIR, in one
// step: at every moment the name holds the old database or the new one
// whole. Words are taken without regard to case. Exit codes: 0 done, 1 a
// usage error, 2 DIR is no directory, 254 the database could not be written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

inline constexpr const char* kFileNameDatabase = "FILES.VDR";

// The key of a file name: the CRC-32 of the name with its ASCII letters in
// upper case, so that "file.zip" and "FILE.ZIP" are one file.
std::int32_t FileNameKey(std::string_view name);

// The program vdrutil with its arguments (without the program name); the
// exit code.
int VdrUtilMain(const std::vector<std::string>& args);

// ---- For tests ----

// Builds dir + FILES.VDR anew from the regular files of dir. A DOS result
// code (0 done, 3 dir is no directory, else the write error).
int BuildFileNameDatabase(const std::string& dir);

}  // namespace veldra
