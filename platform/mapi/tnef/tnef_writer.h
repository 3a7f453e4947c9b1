// The bytes of a TNEF stream: the signature and key, attributes with their
// checksums, and MAPI property lists (named properties with their names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mapi/mapi_types.h"

namespace platform {
namespace mapi {
namespace tnef {

const uint32_t kSignature = 0x223E9F78;
const uint8_t kLevelMessage = 0x01;
const uint8_t kLevelAttachment = 0x02;

// Attribute ids: the type in the high word, the id in the low one.
const uint32_t attTnefVersion = 0x00089006;
const uint32_t attOemCodepage = 0x00069007;
const uint32_t attMessageClass = 0x00078008;
const uint32_t attSubject = 0x00018004;
const uint32_t attDateSent = 0x00038005;
const uint32_t attDateRecd = 0x00038006;
const uint32_t attMessageID = 0x00018009;
const uint32_t attPriority = 0x0004800D;
const uint32_t attMAPIProps = 0x00069003;
const uint32_t attRecipTable = 0x00069004;
const uint32_t attAttachRenddata = 0x00069002;
const uint32_t attAttachData = 0x0006800F;
const uint32_t attAttachTitle = 0x00018010;
const uint32_t attAttachment = 0x00069005;

// One property to encode: its value (a PT_OBJECT value carries, in object,
// the interface id and the embedded stream's bytes) and, for ids of 0x8000 and
// up, its name.
struct TnefProp {
    SPropValue value{};
    bool named = false;
    GUID guid{};
    ULONG kind = 0;  // MNID_ID or MNID_STRING
    LONG id = 0;
    std::u16string name;
    std::string object;
};

class TnefWriter {
  public:
    explicit TnefWriter(uint16_t key);
    void Attribute(uint8_t level, uint32_t id, const std::string& data);
    const std::string& Bytes() const { return m_out; }

    // The sum of the bytes, modulo 65536.
    static uint16_t Checksum(const std::string& data);
    // A property list: the count, then each property's type, id, name and value.
    static std::string PropList(const std::vector<TnefProp>& props);
    // A row set (attRecipTable): the row count, then each row's property list.
    static std::string RowList(const std::vector<std::vector<TnefProp>>& rows);
    // A FILETIME as the 14-byte date of the date attributes (local fields as
    // given: year, month, day, hour, minute, second, weekday).
    static std::string Date(const FILETIME& ft);

  private:
    std::string m_out;
};

}  // namespace tnef
}  // namespace mapi
}  // namespace platform
