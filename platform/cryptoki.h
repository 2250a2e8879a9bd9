// The part of the PKCS#11 (Cryptoki) interface this program calls: the
// types, constants and function list layout as the OASIS PKCS#11 base
// specification (v2.40) defines them. Token libraries are loaded at run
// time, so nothing here is linked.
#pragma once

#include <cstddef>

namespace parvela::platform::pkcs11 {

// The standard packs its structures to one byte on Windows and leaves them
// at the compiler's alignment elsewhere; token libraries are built so.
#if defined(_WIN32)
#pragma pack(push, 1)
#endif

using CK_BYTE = unsigned char;
using CK_UTF8CHAR = unsigned char;
using CK_BBOOL = unsigned char;
using CK_ULONG = unsigned long;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_NOTIFICATION = CK_ULONG;
using CK_UTF8CHAR_PTR = CK_UTF8CHAR*;
using CK_VOID_PTR = void*;

// CK_BBOOL is a single byte, so a boolean attribute carries an ulValueLen of 1. A C++ bool or a
// CK_ULONG in its place may have another size.
inline constexpr CK_BBOOL CK_TRUE = 1;
// All bits set, so 0xFFFFFFFF where CK_ULONG has 4 bytes. C_GetAttributeValue leaves this in
// ulValueLen for an attribute it cannot give out; test for it before using the length as a buffer
// size.
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~CK_ULONG{0};

// Two single bytes, so it needs no alignment of its own. That is why the packing decides where the
// member after it in CK_FUNCTION_LIST begins.
struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
};

// Filled in by the token library through C_GetTokenInfo, so its size and offsets must match the
// library's. With 8-byte CK_ULONG and normal alignment it takes 96 + 88 + 4 + 16 = 204 bytes,
// padded to 208; packed on Windows with 4-byte CK_ULONG it takes 160.
struct CK_TOKEN_INFO {
  // The text fields are padded with blanks and have no terminating null. Read them by their array
  // size and trim the end; a C string function would run on into the next field.
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_BYTE serialNumber[16];
  CK_FLAGS flags;
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_BYTE utcTime[16];
};

// Used in both directions: as a search condition for C_FindObjectsInit and as a request to
// C_GetAttributeValue. pValue is borrowed, so the buffer must outlive the call. In a request,
// ulValueLen holds the buffer's size on entry and the value's length on return.
struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  CK_VOID_PTR pValue;
  CK_ULONG ulValueLen;
};

// A mechanism without parameters has a null pParameter and a ulParameterLen of 0.
struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  CK_VOID_PTR pParameter;
  CK_ULONG ulParameterLen;
};

using CK_CREATEMUTEX = CK_RV (*)(CK_VOID_PTR* mutex);
using CK_DESTROYMUTEX = CK_RV (*)(CK_VOID_PTR mutex);
using CK_LOCKMUTEX = CK_RV (*)(CK_VOID_PTR mutex);
using CK_UNLOCKMUTEX = CK_RV (*)(CK_VOID_PTR mutex);

// Handed to C_Initialize as an untyped pointer, so the compiler cannot check that this type was
// passed. The four callbacks are given all together or all left null.
struct CK_C_INITIALIZE_ARGS {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  // With CKF_OS_LOCKING_OK here and null callbacks, the library may use the system's own locks,
  // which calls from several threads need.
  CK_FLAGS flags;
  CK_VOID_PTR pReserved;
};

using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE session, CK_NOTIFICATION event, CK_VOID_PTR application);

// Entries this program never calls are kept as untyped slots: only their
// place in the list matters.
using CK_UNUSED_FUNCTION = void (*)();

// Calls go through this table by position, so a member added, dropped or moved sends every later
// call to the wrong function. With 8-byte pointers, C_GetSlotList, the fifth entry, lies at offset
// 40 with normal alignment and at 2 + 4 * 8 = 34 when packed. The declaration stops before the
// library's table does: use it only through the library's pointer, and never copy it or rely on
// its sizeof.
struct CK_FUNCTION_LIST {
  CK_VERSION version;
  CK_RV (*C_Initialize)(CK_VOID_PTR init_args);
  CK_UNUSED_FUNCTION C_Finalize;
  CK_UNUSED_FUNCTION C_GetInfo;
  CK_UNUSED_FUNCTION C_GetFunctionList;
  // Called twice as a rule: with null slots it only stores the number in count, then with a buffer
  // of that many entries. Tokens can come and go in between, so the second call can still answer
  // CKR_BUFFER_TOO_SMALL.
  CK_RV (*C_GetSlotList)(CK_BBOOL token_present, CK_SLOT_ID* slots, CK_ULONG* count);
  CK_UNUSED_FUNCTION C_GetSlotInfo;
  CK_RV (*C_GetTokenInfo)(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
  // Uses the same null-then-buffer pattern as C_GetSlotList.
  CK_RV (*C_GetMechanismList)(CK_SLOT_ID slot, CK_MECHANISM_TYPE* mechanisms, CK_ULONG* count);
  CK_UNUSED_FUNCTION C_GetMechanismInfo;
  CK_UNUSED_FUNCTION C_InitToken;
  CK_UNUSED_FUNCTION C_InitPIN;
  CK_UNUSED_FUNCTION C_SetPIN;
  // The flags must include CKF_SERIAL_SESSION or the library refuses the session. application and
  // notify may both be null when no callbacks are wanted.
  CK_RV (*C_OpenSession)(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                         CK_SESSION_HANDLE* session);
  CK_RV (*C_CloseSession)(CK_SESSION_HANDLE session);
  CK_UNUSED_FUNCTION C_CloseAllSessions;
  CK_UNUSED_FUNCTION C_GetSessionInfo;
  CK_UNUSED_FUNCTION C_GetOperationState;
  CK_UNUSED_FUNCTION C_SetOperationState;
  // The PIN is passed with its length and needs no terminating null. A login holds for all of the
  // application's sessions with that token, not just this one, and so does C_Logout.
  CK_RV (*C_Login)(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len);
  CK_RV (*C_Logout)(CK_SESSION_HANDLE session);
  CK_UNUSED_FUNCTION C_CreateObject;
  CK_UNUSED_FUNCTION C_CopyObject;
  CK_UNUSED_FUNCTION C_DestroyObject;
  CK_UNUSED_FUNCTION C_GetObjectSize;
  // A null pValue asks for the length alone. One attribute that cannot be read makes the call
  // return an error although the others are still filled in, so look at each ulValueLen.
  CK_RV (*C_GetAttributeValue)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                               CK_ULONG count);
  CK_UNUSED_FUNCTION C_SetAttributeValue;
  // Starts a search that stays active in the session until C_FindObjectsFinal; a second start
  // before that gives CKR_OPERATION_ACTIVE. A count of 0 matches every object the session can see.
  CK_RV (*C_FindObjectsInit)(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count);
  // Hands out at most max_count handles a call and goes on where the last call stopped. A count of
  // 0 marks the end of the search.
  CK_RV (*C_FindObjects)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max_count,
                         CK_ULONG* count);
  CK_RV (*C_FindObjectsFinal)(CK_SESSION_HANDLE session);
  CK_UNUSED_FUNCTION C_EncryptInit;
  CK_UNUSED_FUNCTION C_Encrypt;
  CK_UNUSED_FUNCTION C_EncryptUpdate;
  CK_UNUSED_FUNCTION C_EncryptFinal;
  CK_UNUSED_FUNCTION C_DecryptInit;
  CK_UNUSED_FUNCTION C_Decrypt;
  CK_UNUSED_FUNCTION C_DecryptUpdate;
  CK_UNUSED_FUNCTION C_DecryptFinal;
  CK_UNUSED_FUNCTION C_DigestInit;
  CK_UNUSED_FUNCTION C_Digest;
  CK_UNUSED_FUNCTION C_DigestUpdate;
  CK_UNUSED_FUNCTION C_DigestKey;
  CK_UNUSED_FUNCTION C_DigestFinal;
  // Sets the mechanism and key for one signature, so each C_Sign needs its own C_SignInit before
  // it.
  CK_RV (*C_SignInit)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
  // A null signature asks for the length, and neither that nor CKR_BUFFER_TOO_SMALL ends the
  // operation. Any other result ends it, and the next signature starts again at C_SignInit.
  CK_RV (*C_Sign)(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature,
                  CK_ULONG* signature_len);
  // C_SignUpdate and the rest follow; never called.
};

using CK_FUNCTION_LIST_PTR = CK_FUNCTION_LIST*;
using CK_C_GetFunctionList = CK_RV (*)(CK_FUNCTION_LIST_PTR* list);

#if defined(_WIN32)
#pragma pack(pop)
#endif

inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
// Shares the value 0x4 with CKF_SERIAL_SESSION without a clash: this one is read from
// CK_TOKEN_INFO::flags, the other is passed to C_OpenSession.
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x4;
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
inline constexpr CK_FLAGS CKF_OS_LOCKING_OK = 0x2;

inline constexpr CK_USER_TYPE CKU_USER = 1;
inline constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0;

inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x80;
// A certificate and its private key normally carry the same CKA_ID, which is how one is found from
// the other.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102;

inline constexpr CK_RV CKR_OK = 0x0;
inline constexpr CK_RV CKR_CANCEL = 0x1;
inline constexpr CK_RV CKR_HOST_MEMORY = 0x2;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 0x3;
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x5;
inline constexpr CK_RV CKR_FUNCTION_FAILED = 0x6;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x7;
inline constexpr CK_RV CKR_ATTRIBUTE_SENSITIVE = 0x11;
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x12;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x21;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x30;
inline constexpr CK_RV CKR_DEVICE_MEMORY = 0x31;
inline constexpr CK_RV CKR_DEVICE_REMOVED = 0x32;
inline constexpr CK_RV CKR_FUNCTION_CANCELED = 0x50;
inline constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x54;
inline constexpr CK_RV CKR_KEY_HANDLE_INVALID = 0x60;
inline constexpr CK_RV CKR_KEY_TYPE_INCONSISTENT = 0x63;
inline constexpr CK_RV CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x70;
inline constexpr CK_RV CKR_MECHANISM_PARAM_INVALID = 0x71;
inline constexpr CK_RV CKR_OBJECT_HANDLE_INVALID = 0x82;
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x90;
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x91;
inline constexpr CK_RV CKR_PIN_INCORRECT = 0xA0;
inline constexpr CK_RV CKR_PIN_INVALID = 0xA1;
inline constexpr CK_RV CKR_PIN_LEN_RANGE = 0xA2;
inline constexpr CK_RV CKR_PIN_EXPIRED = 0xA3;
inline constexpr CK_RV CKR_PIN_LOCKED = 0xA4;
inline constexpr CK_RV CKR_SESSION_CLOSED = 0xB0;
inline constexpr CK_RV CKR_SESSION_COUNT = 0xB1;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0xB3;
inline constexpr CK_RV CKR_TEMPLATE_INCOMPLETE = 0xD0;
inline constexpr CK_RV CKR_TEMPLATE_INCONSISTENT = 0xD1;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0xE0;
inline constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
// Besides a missing login, this can come up later when the login has ended, since the login state
// belongs to the token and not to one session.
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
inline constexpr CK_RV CKR_USER_PIN_NOT_INITIALIZED = 0x102;
inline constexpr CK_RV CKR_USER_TYPE_INVALID = 0x103;
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
// The library keeps one state per process, so this means other code in the process already
// initialized it, and the library can be used.
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;

}  // namespace parvela::platform::pkcs11
