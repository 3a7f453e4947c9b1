// The temporary files of message building: made exclusively, with an
// unpredictable name, readable and writable by the owner only.
#pragma once

#include <string>

// The folder named by TMPDIR, else /tmp.
std::string TempFolder();
// A new file in TempFolder(), open read-write; its path goes to path.
// -1 (path empty) when it cannot be made.
int CreateTempFile(std::string& path);
// Writes every byte, retrying after interruptions and partial writes: false
// when the file did not take them all (disk full, an I/O error).
bool WriteAll(int fd, const void* bytes, size_t length);
// Reads exactly length bytes from offset: false on an error or a short read.
bool ReadAll(int fd, void* bytes, size_t length, off_t offset);
