// Compressed RTF (PR_RTF_COMPRESSED): the LZFu dictionary coder and the
// uncompressed "MELA" form, both behind one 16-byte header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace mapi {

enum class RtfLzfuResult {
    Ok,
    Truncated,     // shorter than its header says, or a reference past the end
    BadSignature,  // neither "LZFu" nor "MELA"
    BadCrc,        // the data does not match the header's checksum
    SizeMismatch,  // the output is not the raw size the header gives
};

// The checksum of the compressed bytes after the header (CRC-32 table,
// started at 0, no final inversion).
uint32_t RtfLzfuCrc(const uint8_t* data, size_t size, uint32_t crc = 0);

// Decompresses a PR_RTF_COMPRESSED value into rtf. On an error rtf holds what
// was decoded before it.
RtfLzfuResult RtfLzfuDecompress(const uint8_t* data, size_t size, std::string& rtf);

// The uncompressed form ("MELA"), which every reader accepts: what the store
// gives back when a caller writes RTF.
std::string RtfLzfuWrapUncompressed(const std::string& rtf);

}  // namespace mapi
}  // namespace platform
