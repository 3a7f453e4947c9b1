// Extended MAPI structures and flags beyond property values: entry ids, UIDs,
// restrictions, sort orders, problem arrays, address lists, error records,
// and the published flag values the system passes.
#pragma once

#include "platform/mapi/mapi_types.h"

// Narrow text unless MAPI_UNICODE is passed (the system always passes 0).
typedef char* LPTSTR;

// A header for data of varying length: ab is declared with one byte but runs on to the end of the
// id. The length is not stored inside and has to travel beside the pointer.
struct ENTRYID {
    BYTE abFlags[4];
    BYTE ab[1];
};
typedef ENTRYID* LPENTRYID;
// Counts from the start of ab, so 20 data bytes need 4 + 20 = 24; adding sizeof would count the
// declared byte twice.
#define CbNewENTRYID(_cb) (offsetof(ENTRYID, ab) + (_cb))

// Plain bytes without alignment needs, compared as a whole.
struct MAPIUID {
    BYTE ab[16];
};
typedef MAPIUID* LPMAPIUID;

typedef SBinaryArray ENTRYLIST;
typedef ENTRYLIST* LPENTRYLIST;

// Restrictions.
#define RES_AND ((ULONG)0x00000000)
// The RES_ values are consecutive numbers stored in SRestriction::rt, not bits to combine.
#define RES_OR ((ULONG)0x00000001)
#define RES_NOT ((ULONG)0x00000002)
#define RES_CONTENT ((ULONG)0x00000003)
#define RES_PROPERTY ((ULONG)0x00000004)
#define RES_COMPAREPROPS ((ULONG)0x00000005)
#define RES_BITMASK ((ULONG)0x00000006)
#define RES_SIZE ((ULONG)0x00000007)
#define RES_EXIST ((ULONG)0x00000008)
#define RES_SUBRESTRICTION ((ULONG)0x00000009)
#define RES_COMMENT ((ULONG)0x0000000A)

#define FL_FULLSTRING ((ULONG)0x00000000)
// The low half holds one kind of match, the high half flags added to it: a substring search that
// ignores case is 0x00010001.
#define FL_SUBSTRING ((ULONG)0x00000001)
#define FL_PREFIX ((ULONG)0x00000002)
#define FL_IGNORECASE ((ULONG)0x00010000)
#define FL_IGNORENONSPACE ((ULONG)0x00020000)
#define FL_LOOSE ((ULONG)0x00040000)

#define RELOP_LT ((ULONG)0)
// The property stands on the left of the operator, so RELOP_LT holds when the property is less
// than the given value.
#define RELOP_LE ((ULONG)1)
#define RELOP_GT ((ULONG)2)
#define RELOP_GE ((ULONG)3)
#define RELOP_EQ ((ULONG)4)
#define RELOP_NE ((ULONG)5)
#define RELOP_RE ((ULONG)6)

// Tests the property after masking it: true when no masked bit is set, while BMR_NEZ needs at
// least one.
#define BMR_EQZ ((ULONG)0)
#define BMR_NEZ ((ULONG)1)

// Declared ahead because restrictions form a tree whose nodes point to further restrictions.
struct SRestriction;
typedef SRestriction* LPSRestriction;

struct SAndRestriction {
    // The number of elements in the array at lpRes; SNotRestriction has no count, as it points to
    // a single one.
    ULONG cRes;
    LPSRestriction lpRes;
};
struct SOrRestriction {
    ULONG cRes;
    LPSRestriction lpRes;
};
struct SNotRestriction {
    ULONG ulReserved;
    LPSRestriction lpRes;
};
struct SContentRestriction {
    ULONG ulFuzzyLevel;
    // The property to look at. The value to look for comes in lpProp, which carries a tag of its
    // own.
    ULONG ulPropTag;
    LPSPropValue lpProp;
};
struct SPropertyRestriction {
    ULONG relop;
    ULONG ulPropTag;
    LPSPropValue lpProp;
};
// Compares two properties of the same object with each other, without a constant value.
struct SComparePropsRestriction {
    ULONG relop;
    ULONG ulPropTag1;
    ULONG ulPropTag2;
};
struct SBitMaskRestriction {
    ULONG relBMR;
    ULONG ulPropTag;
    ULONG ulMask;
};
struct SSizeRestriction {
    ULONG relop;
    ULONG ulPropTag;
    // The size in bytes that the property's value is measured against, not the value itself.
    ULONG cb;
};
struct SExistRestriction {
    ULONG ulReserved1;
    ULONG ulPropTag;
    ULONG ulReserved2;
};
struct SSubRestriction {
    // Names the subobject table, such as recipients or attachments, whose rows lpRes is applied
    // to.
    ULONG ulSubObject;
    LPSRestriction lpRes;
};
// The properties only annotate the restriction; the result is that of lpRes.
struct SCommentRestriction {
    ULONG cValues;
    LPSRestriction lpRes;
    LPSPropValue lpProp;
};

// rt says which member of the union is valid: with RES_NOT only res.resNot may be read. Code that
// walks the tree must switch on rt before it follows a pointer.
struct SRestriction {
    ULONG rt;
    union {
        SComparePropsRestriction resCompareProps;
        SAndRestriction resAnd;
        SOrRestriction resOr;
        SNotRestriction resNot;
        SContentRestriction resContent;
        SPropertyRestriction resProperty;
        SBitMaskRestriction resBitMask;
        SSizeRestriction resSize;
        SExistRestriction resExist;
        SSubRestriction resSub;
        SCommentRestriction resComment;
    } res;
};

// Sort orders.
#define TABLE_SORT_ASCEND ((ULONG)0x00000000)
// An order value for SSortOrder::ulOrder, one per column.
#define TABLE_SORT_DESCEND ((ULONG)0x00000001)
#define TABLE_SORT_COMBINE ((ULONG)0x00000002)

struct SSortOrder {
    ULONG ulPropTag;
    ULONG ulOrder;
};
struct SSortOrderSet {
    ULONG cSorts;
    // The first cCategories entries of aSort are the grouping columns, and of those the first
    // cExpanded start out expanded. So cExpanded may not exceed cCategories, nor that cSorts.
    ULONG cCategories;
    ULONG cExpanded;
    SSortOrder aSort[1];
};
typedef SSortOrderSet* LPSSortOrderSet;
// Declares a set with room for _csort columns, for use without an allocation. Its members must
// stay in step with SSortOrderSet, because its address is passed as an LPSSortOrderSet.
#define SizedSSortOrderSet(_csort, _name) \
    struct _SSortOrderSet_##_name {       \
        ULONG cSorts;                     \
        ULONG cCategories;                \
        ULONG cExpanded;                  \
        SSortOrder aSort[_csort];         \
    } _name
// Three columns need 12 + 3 * 8 = 36 bytes.
#define CbNewSSortOrderSet(_csort) \
    (offsetof(SSortOrderSet, aSort) + (size_t)(_csort) * sizeof(SSortOrder))

// Property problems reported by SetProps, DeleteProps and the copies.
struct SPropProblem {
    // The position in the array the caller passed, so a problem can be matched to its property.
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
};
struct SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[1];
};
typedef SPropProblemArray* LPSPropProblemArray;
// Two problems need 4 + 2 * 12 = 28 bytes.
#define CbNewSPropProblemArray(_cprob) \
    (offsetof(SPropProblemArray, aProblem) + (size_t)(_cprob) * sizeof(SPropProblem))

// Address lists (recipients): the layout of a row set.
struct ADRENTRY {
    ULONG ulReserved1;
    ULONG cValues;
    // Each entry's property array is a separate MAPI allocation, so one recipient can be replaced
    // without rebuilding the list. The arrays have to be freed as well as the list.
    LPSPropValue rgPropVals;
};
typedef ADRENTRY* LPADRENTRY;
struct ADRLIST {
    ULONG cEntries;
    ADRENTRY aEntries[1];
};
typedef ADRLIST* LPADRLIST;
// Uses offsetof because the pointers in ADRENTRY can force padding after cEntries: with 8-byte
// pointers two entries need 8 + 2 * 16 = 40 bytes.
#define CbNewADRLIST(_centries) \
    (offsetof(ADRLIST, aEntries) + (size_t)(_centries) * sizeof(ADRENTRY))

#define MODRECIP_ADD ((ULONG)0x00000002)
#define MODRECIP_MODIFY ((ULONG)0x00000004)
#define MODRECIP_REMOVE ((ULONG)0x00000008)

// An error record of GetLastError; one MAPIAllocateBuffer block.
#define MAPI_ERROR_VERSION 0
struct MAPIERROR {
    ULONG ulVersion;
    // This text and lpszComponent live and die with the record and are not freed on their own.
    LPTSTR lpszError;
    LPTSTR lpszComponent;
    ULONG ulLowLevelError;
    ULONG ulContext;
};
typedef MAPIERROR* LPMAPIERROR;

// MAPIInitialize.
#define MAPI_INIT_VERSION 0
#define MAPI_MULTITHREAD_NOTIFICATIONS ((ULONG)0x00000001)
#define MAPI_NO_COINIT ((ULONG)0x00000008)
#define MAPI_NT_SERVICE ((ULONG)0x00010000)
struct MAPIINIT_0 {
    ULONG ulVersion;
    ULONG ulFlags;
};
typedef MAPIINIT_0 MAPIINIT;
typedef MAPIINIT* LPMAPIINIT;

// Logon and administration flags.
#define MAPI_LOGON_UI ((ULONG)0x00000001)
// Flags have a meaning only for the call they are passed to, and values repeat across calls:
// MAPI_LOGON_UI, MAPI_DEFAULT_SERVICES and MAPI_LOGOFF_SHARED are all 1, MAPI_ALLOW_OTHERS and
// MAPI_DIALOG are both 8.
#define MAPI_NEW_SESSION ((ULONG)0x00000002)
#define MAPI_ALLOW_OTHERS ((ULONG)0x00000008)
#define MAPI_EXPLICIT_PROFILE ((ULONG)0x00000010)
#define MAPI_EXTENDED ((ULONG)0x00000020)
#define MAPI_FORCE_DOWNLOAD ((ULONG)0x00001000)
#define MAPI_SERVICE_UI_ALWAYS ((ULONG)0x00002000)
#define MAPI_NO_MAIL ((ULONG)0x00008000)
#define MAPI_USE_DEFAULT ((ULONG)0x00000040)
#define MAPI_PASSWORD_UI ((ULONG)0x00020000)
#define MAPI_DIALOG ((ULONG)0x00000008)
#define MAPI_UNICODE ((ULONG)0x80000000)
#define MAPI_DEFAULT_SERVICES ((ULONG)0x00000001)
#define SERVICE_UI_ALWAYS ((ULONG)0x00000002)
#define SERVICE_UI_ALLOWED ((ULONG)0x00000010)
#define MSG_SERVICE_UI_READ_ONLY ((ULONG)0x00000008)
#define MAPI_LOGOFF_SHARED ((ULONG)0x00000001)
#define MAPI_LOGOFF_UI ((ULONG)0x00000002)

// Access flags of the Open calls.
#define MAPI_MODIFY ((ULONG)0x00000001)
#define MAPI_CREATE ((ULONG)0x00000002)
#define MAPI_DEFERRED_ERRORS ((ULONG)0x00000008)
#define MAPI_BEST_ACCESS ((ULONG)0x00000010)
#define MAPI_ASSOCIATED ((ULONG)0x00000040)
#define MAPI_FORCE_ACCESS ((ULONG)0x00080000)
#define MDB_NO_DIALOG ((ULONG)0x00000001)
// Write access to a store has its own bit. MAPI_MODIFY would not do in its place, since its value
// 1 reads as MDB_NO_DIALOG there.
#define MDB_WRITE ((ULONG)0x00000004)
#define MDB_TEMPORARY ((ULONG)0x00000020)
#define MDB_NO_MAIL ((ULONG)0x00000080)
#define AB_NO_DIALOG ((ULONG)0x00000001)

// IMAPISession::SetDefaultStore.
#define MAPI_DEFAULT_STORE ((ULONG)0x00000001)
#define MDB_SET_DEFAULT MAPI_DEFAULT_STORE
// From MAPI_DEFAULT_STORE on these are numbers to compare whole: 3 is not a mix of 1 and 2.
#define MAPI_SIMPLE_STORE_TEMPORARY ((ULONG)0x00000002)
#define MAPI_SIMPLE_STORE_PERMANENT ((ULONG)0x00000003)
#define MAPI_PRIMARY_STORE ((ULONG)0x00000004)
#define MAPI_SECONDARY_STORE ((ULONG)0x00000005)

// SaveChanges.
#define KEEP_OPEN_READONLY ((ULONG)0x00000001)
// Lets the object be changed and saved again after the save; KEEP_OPEN_READONLY promises no
// further changes.
#define KEEP_OPEN_READWRITE ((ULONG)0x00000002)
#define FORCE_SAVE ((ULONG)0x00000004)

// Object types.
#define MAPI_STORE ((ULONG)0x00000001)
// Object types are numbers from 1 to 12, not bits, so they are tested with equality.
#define MAPI_ADDRBOOK ((ULONG)0x00000002)
#define MAPI_FOLDER ((ULONG)0x00000003)
#define MAPI_ABCONT ((ULONG)0x00000004)
#define MAPI_MESSAGE ((ULONG)0x00000005)
#define MAPI_MAILUSER ((ULONG)0x00000006)
#define MAPI_ATTACH ((ULONG)0x00000007)
#define MAPI_DISTLIST ((ULONG)0x00000008)
#define MAPI_PROFSECT ((ULONG)0x00000009)
#define MAPI_STATUS ((ULONG)0x0000000A)
#define MAPI_SESSION ((ULONG)0x0000000B)
#define MAPI_FORMINFO ((ULONG)0x0000000C)

// Resource types of provider and status rows.
#define MAPI_STORE_PROVIDER ((ULONG)33)
// The resource types run from 33 to 40, clear of the object types above.
#define MAPI_AB ((ULONG)34)
#define MAPI_AB_PROVIDER ((ULONG)35)
#define MAPI_TRANSPORT_PROVIDER ((ULONG)36)
#define MAPI_SPOOLER ((ULONG)37)
#define MAPI_PROFILE_PROVIDER ((ULONG)38)
#define MAPI_SUBSYSTEM ((ULONG)39)
#define MAPI_HOOK_PROVIDER ((ULONG)40)

// Tables.
typedef ULONG_PTR BOOKMARK;
// The three fixed bookmarks take 0 to 2; a bookmark made by a table must have another value.
#define BOOKMARK_BEGINNING ((BOOKMARK)0)
#define BOOKMARK_CURRENT ((BOOKMARK)1)
#define BOOKMARK_END ((BOOKMARK)2)
#define TBL_ALL_COLUMNS ((ULONG)0x00000001)
// Shares the value 1 with TBL_ALL_COLUMNS, TBL_NOADVANCE and TBL_NOWAIT; the table method called
// decides which is meant.
#define TBL_ASYNC ((ULONG)0x00000001)
#define TBL_BATCH ((ULONG)0x00000002)
#define TBL_NOADVANCE ((ULONG)0x00000001)
#define TBL_NOWAIT ((ULONG)0x00000001)
#define TBLSTAT_COMPLETE ((ULONG)0)
#define TBLTYPE_SNAPSHOT ((ULONG)0)
#define TBLTYPE_KEYSET ((ULONG)1)
#define TBLTYPE_DYNAMIC ((ULONG)2)
#define CONVENIENT_DEPTH ((ULONG)0x00000001)
#define SHOW_SOFT_DELETES ((ULONG)0x00000002)

// Folders and messages.
#define FOLDER_ROOT ((ULONG)0x00000000)
#define FOLDER_GENERIC ((ULONG)0x00000001)
#define FOLDER_SEARCH ((ULONG)0x00000002)
#define OPEN_IF_EXISTS ((ULONG)0x00000001)
#define DEL_MESSAGES ((ULONG)0x00000008)
#define DEL_FOLDERS ((ULONG)0x00000004)
// The same bit as DEL_MESSAGES: this one is for emptying a folder, the other for deleting one.
#define DEL_ASSOCIATED ((ULONG)0x00000008)
#define MESSAGE_MOVE ((ULONG)0x00000001)
#define FOLDER_MOVE ((ULONG)0x00000001)
// The MSGFLAG_ values are bits of one property and may be set together: a read message with
// attachments has 0x11.
#define MSGFLAG_READ ((ULONG)0x00000001)
#define MSGFLAG_UNMODIFIED ((ULONG)0x00000002)
#define MSGFLAG_SUBMIT ((ULONG)0x00000004)
#define MSGFLAG_UNSENT ((ULONG)0x00000008)
#define MSGFLAG_HASATTACH ((ULONG)0x00000010)
// A flag for the call that sets the read state, not a message flag, though it equals
// MSGFLAG_SUBMIT.
#define CLEAR_READ_FLAG ((ULONG)0x00000004)
// The attachment methods are numbers, and an attachment has one of them: ATTACH_BY_REF_RESOLVE is
// 3, not a union of the two before it.
#define ATTACH_BY_VALUE ((ULONG)0x00000001)
#define ATTACH_BY_REFERENCE ((ULONG)0x00000002)
#define ATTACH_BY_REF_RESOLVE ((ULONG)0x00000003)
#define ATTACH_BY_REF_ONLY ((ULONG)0x00000004)
#define ATTACH_EMBEDDED_MSG ((ULONG)0x00000005)
#define ATTACH_OLE ((ULONG)0x00000006)
// The recipient's kind is one of these three numbers.
#define MAPI_TO ((ULONG)1)
#define MAPI_CC ((ULONG)2)
#define MAPI_BCC ((ULONG)3)

// Named properties.
#define MAPI_NO_STRINGS ((ULONG)0x00000001)
// Leaves out names that are numbers, as MAPI_NO_STRINGS leaves out those that are strings.
#define MAPI_NO_IDS ((ULONG)0x00000002)

// OpenProperty.
#define STREAM_APPEND ((ULONG)0x00000004)

// Property copies.
#define MAPI_MOVE ((ULONG)0x00000001)
// Keeps properties the destination already has; without it a copy overwrites them.
#define MAPI_NOREPLACE ((ULONG)0x00000002)
#define MAPI_DECLINE_OK ((ULONG)0x00000004)
