/*
 * Turns compressed RTF back into text and wraps plain RTF in the uncompressed form of the same
 * container. Decoding checks the header sizes first, then copies a stored body straight out, or
 * checks the checksum and expands the packed one. Expansion runs over a 4096-byte ring that starts
 * with a fixed RTF preamble; literals and copied runs alike go both to the output and into the
 * ring, so later references can reach them. The write position is shared by both kinds of token
 * and also marks the end of the stream.
 */
#include "platform/mapi/converter/rtf_lzfu.h"

#include <cstring>

namespace platform {
namespace mapi {

namespace {

const uint32_t kLzfu = 0x75465A4C;  // "LZFu"
const uint32_t kMela = 0x414C454D;  // "MELA"
const size_t kHeader = 16;
const size_t kDictionary = 4096;

// The dictionary's first bytes: the common RTF preamble both ends start from.
const char kPreload[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
    "\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier"
    "{\\colortbl\\red0\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The table is filled by the initializer of the static flag, which the language runs once even
// when several threads arrive together.
const uint32_t* CrcTable() {
    static uint32_t table[256];
    static bool ready = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    return table;
}

}  // namespace

// Passing an earlier result as crc continues the sum over the next piece of data.
uint32_t RtfLzfuCrc(const uint8_t* data, size_t size, uint32_t crc) {
    const uint32_t* table = CrcTable();
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

RtfLzfuResult RtfLzfuDecompress(const uint8_t* data, size_t size, std::string& rtf) {
    rtf.clear();
    if (!data || size < kHeader)
        return RtfLzfuResult::Truncated;
    uint32_t compSize = Le32(data);
    uint32_t rawSize = Le32(data + 4);
    uint32_t type = Le32(data + 8);
    uint32_t crc = Le32(data + 12);
    // The size counts everything after its own field.
    if (compSize < kHeader - 4 || size_t(compSize) + 4 > size)
        return RtfLzfuResult::Truncated;
    const uint8_t* in = data + kHeader;
    size_t inSize = compSize + 4 - kHeader;
    // The stored form ignores the crc field and any bytes past rawSize.
    if (type == kMela) {
        if (inSize < rawSize)
            return RtfLzfuResult::Truncated;
        rtf.assign(reinterpret_cast<const char*>(in), rawSize);
        return RtfLzfuResult::Ok;
    }
    if (type != kLzfu)
        return RtfLzfuResult::BadSignature;
    // Checked before decoding, so a mismatch leaves rtf empty.
    if (RtfLzfuCrc(in, inSize) != crc)
        return RtfLzfuResult::BadCrc;

    uint8_t dict[kDictionary];
    // The terminating zero is not part of the preamble; the first decoded byte takes its place in
    // the ring.
    size_t preload = sizeof(kPreload) - 1;
    memcpy(dict, kPreload, preload);
    memset(dict + preload, 0, kDictionary - preload);
    size_t write = preload;
    rtf.reserve(rawSize);
    size_t pos = 0;
    while (pos < inSize) {
        uint8_t control = in[pos++];
        // Control bits are read from the lowest up: 1 means a two-byte reference, 0 a literal
        // byte.
        for (int bit = 0; bit < 8; ++bit) {
            if (control & (1 << bit)) {
                if (pos + 2 > inSize)
                    return RtfLzfuResult::Truncated;
                // References are big-endian, unlike the header: bytes 0C 53 give offset 0xC5 and
                // length 3 + 2 = 5. Lengths run from 2 to 17.
                unsigned ref = unsigned(in[pos]) << 8 | in[pos + 1];
                pos += 2;
                size_t offset = ref >> 4;
                size_t length = (ref & 0xF) + 2;
                // A reference to the write position itself ends the stream.
                if (offset == write) {
                    return rtf.size() == rawSize ? RtfLzfuResult::Ok : RtfLzfuResult::SizeMismatch;
                }
                // Copying must go byte by byte, since the source may run into bytes this same loop
                // writes. An offset one behind write repeats the last byte length times.
                for (size_t i = 0; i < length; ++i) {
                    char c = char(dict[(offset + i) % kDictionary]);
                    rtf.push_back(c);
                    dict[write] = uint8_t(c);
                    write = (write + 1) % kDictionary;
                }
            } else {
                if (pos >= inSize)
                    return RtfLzfuResult::Truncated;
                char c = char(in[pos++]);
                rtf.push_back(c);
                dict[write] = uint8_t(c);
                write = (write + 1) % kDictionary;
            }
            // Tested after each token, so the output passes rawSize by at most 17 bytes before
            // decoding stops.
            if (rtf.size() > rawSize)
                return RtfLzfuResult::SizeMismatch;
        }
    }
    // Ran out without the end marker: what the writer meant may still be whole.
    return rtf.size() == rawSize ? RtfLzfuResult::Ok : RtfLzfuResult::Truncated;
}

std::string RtfLzfuWrapUncompressed(const std::string& rtf) {
    std::string out(kHeader, '\0');
    auto put = [&out](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // Ten bytes of RTF give 10 + 16 - 4 = 22 here and 10 in the next field.
    put(0, uint32_t(rtf.size() + kHeader - 4));
    put(4, uint32_t(rtf.size()));
    put(8, kMela);
    put(12, 0);
    return out + rtf;
}

}  // namespace mapi
}  // namespace platform
