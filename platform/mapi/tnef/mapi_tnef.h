// The TNEF encoder: OpenTnefStreamEx with TNEF_ENCODE, ITnef::AddProps to
// choose the properties, ITnef::Finish to write the stream (the message's
// attributes and properties, its recipients, and each attachment with its
// data; attached messages as TNEF of their own inside the attachment).
#pragma once

#include "platform/mapi/mapi_iface.h"

#define TNEF_DECODE ((ULONG)0x00000000)
#define TNEF_ENCODE ((ULONG)0x00000002)
#define TNEF_PURE ((ULONG)0x00010000)
#define TNEF_COMPATIBILITY ((ULONG)0x00030000)
#define TNEF_BEST_DATA ((ULONG)0x00040000)

#define TNEF_PROP_INCLUDE ((ULONG)0x00000001)
#define TNEF_PROP_EXCLUDE ((ULONG)0x00000002)
#define TNEF_PROP_CONTAINED ((ULONG)0x00000004)
#define TNEF_PROP_MESSAGE_ONLY ((ULONG)0x00000008)
#define TNEF_PROP_ATTACHMENTS_ONLY ((ULONG)0x00000010)
#define TNEF_PROP_CONTAINED_TNEF ((ULONG)0x40000000)

struct STnefProblem {
    ULONG ulComponent;
    ULONG ulAttribute;
    ULONG ulPropTag;
    SCODE scode;
};
struct STnefProblemArray {
    ULONG cProblem;
    STnefProblem aProblem[1];
};
typedef STnefProblemArray* LPSTnefProblemArray;

struct ITnef : public IUnknown {
    // TNEF_PROP_INCLUDE or TNEF_PROP_EXCLUDE the listed properties (with
    // TNEF_PROP_MESSAGE_ONLY or TNEF_PROP_ATTACHMENTS_ONLY to narrow them).
    STDMETHOD(AddProps)
    (ULONG ulFlags, ULONG ulElemID, LPVOID lpvData, LPSPropTagArray lpPropList) = 0;
    STDMETHOD(ExtractProps)
    (ULONG ulFlags, LPSPropTagArray lpPropList, LPSTnefProblemArray* lpProblems) = 0;
    // Writes the stream; the key it carries goes to *lpKey.
    STDMETHOD(Finish)(ULONG ulFlags, WORD* lpKey, LPSTnefProblemArray* lpProblems) = 0;
    STDMETHOD(OpenTaggedBody)(LPMESSAGE lpMessage, ULONG ulFlags, LPSTREAM* lppStream) = 0;
    STDMETHOD(SetProps)(ULONG ulFlags, ULONG ulElemID, ULONG cValues, LPSPropValue lpProps) = 0;
    STDMETHOD(EncodeRecips)(ULONG ulFlags, LPMAPITABLE lpRecipientTable) = 0;
    STDMETHOD(FinishComponent)
    (ULONG ulFlags, ULONG ulComponentID, LPSPropTagArray lpCustomPropList,
     LPSPropValue lpCustomProps, LPSPropTagArray lpPropList, LPSTnefProblemArray* lpProblems) = 0;

  protected:
    ~ITnef() = default;
};
typedef ITnef* LPITNEF;

// Only encoding is offered: TNEF_DECODE gives MAPI_E_NO_SUPPORT.
HRESULT OpenTnefStreamEx(LPVOID lpvSupport, LPSTREAM lpStream, LPTSTR lpszStreamName, ULONG ulFlags,
                         LPMESSAGE lpMessage, WORD wKeyVal, LPADRBOOK lpAdressBook,
                         LPITNEF* lppTNEF);
