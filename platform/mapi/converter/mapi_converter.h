// Outlook's MIME converter, IConverterSession: a MAPI message as an Internet
// message (MAPIToMIMEStm). Reached through CoCreateInstance of
// CLSID_IConverterSession.
#pragma once

#include <string>

#include "platform/mapi/mapi_iface.h"

// {4E3A7680-B77A-11D0-9DA5-00C04FD65685}
inline constexpr CLSID CLSID_IConverterSession = {
    0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};
// {4B401570-B77B-11D0-9DA5-00C04FD65685}
inline constexpr IID IID_IConverterSession = {
    0x4B401570, 0xB77B, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

#define CCSF_SMTP 0x0002
#define CCSF_NOHEADERS 0x0004
#define CCSF_USE_TNEF 0x0010
#define CCSF_INCLUDE_BCC 0x0020
#define CCSF_8BITHEADERS 0x0040
#define CCSF_USE_RTF 0x0080
#define CCSF_PLAIN_TEXT_ONLY 0x1000
#define CCSF_NO_MSGID 0x4000

enum ENCODINGTYPE {
    IET_BINARY = 0,
    IET_BASE64 = 1,
    IET_UUENCODE = 2,
    IET_QP = 3,
    IET_7BIT = 4,
    IET_8BIT = 5,
    IET_INETCSET = 6,
    IET_UNICODE = 7,
    IET_RFC1522 = 8,
    IET_ENCODED = 9,
    IET_CURRENT = 10,
    IET_UNKNOWN = 11,
    IET_BINHEX40 = 12,
    IET_LAST = 13
};
enum MIMESAVETYPE { SAVE_RFC822 = 0, SAVE_RFC1521 = 1 };
enum CSETAPPLYTYPE { CSET_APPLY_UNTAGGED = 0, CSET_APPLY_ALL = 1, CSET_APPLY_TAG_ALL = 2 };
struct HCHARSET__;
typedef HCHARSET__* HCHARSET;

struct IConverterSession : public IUnknown {
    STDMETHOD(SetAdrBook)(LPADRBOOK pab) = 0;
    STDMETHOD(SetEncoding)(ENCODINGTYPE et) = 0;
    STDMETHOD(PlaceHolder1)() = 0;
    STDMETHOD(MIMEToMAPI)(LPSTREAM pstm, LPMESSAGE pmsg, LPCSTR pszSrcSrv, ULONG ulFlags) = 0;
    // Writes the message as MIME text into the stream at its position.
    STDMETHOD(MAPIToMIMEStm)(LPMESSAGE pmsg, LPSTREAM pstm, ULONG ulFlags) = 0;
    STDMETHOD(PlaceHolder2)() = 0;
    STDMETHOD(PlaceHolder3)() = 0;
    STDMETHOD(PlaceHolder4)() = 0;
    STDMETHOD(SetTextWrapping)(BOOL fWrapText, ULONG ulWrapWidth) = 0;
    STDMETHOD(SetSaveFormat)(MIMESAVETYPE mstSaveFormat) = 0;
    STDMETHOD(PlaceHolder5)() = 0;
    STDMETHOD(SetCharset)(BOOL fApply, HCHARSET hcharset, CSETAPPLYTYPE csetapplytype) = 0;

  protected:
    ~IConverterSession() = default;
};
typedef IConverterSession* LPCONVERTERSESSION;

namespace platform {
namespace mapi {

// The Internet message of a MAPI message, as MAPIToMIMEStm writes it.
HRESULT MessageToMime(IMessage* message, ULONG flags, std::string& mime);

// The COM class behind CLSID_IConverterSession.
HRESULT CreateConverterSession(REFIID iid, void** object);

}  // namespace mapi
}  // namespace platform
