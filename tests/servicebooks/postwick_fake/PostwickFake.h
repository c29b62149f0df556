#pragma once
// A mail-server connector for tests, built against include/postwick/
// PostwickAbi.h in several variants, each in a folder of its own:
//   mapi/libPostwickMAPI.so         kind 1
//   notes/libPostwickNotes.so       kind 3; its version note's
//                                   "InternalName" is "PostwickNotes"
//   no_create/libPostwickMAPI.so    without the export "Create"
//   mapi_lower/libPostwickMapi.so   kind 1 under the other spelling
// The folders come to the tests as POSTWICK_FAKE_MAPI_DIR,
// POSTWICK_FAKE_NOTES_DIR, POSTWICK_FAKE_NO_CREATE_DIR and
// POSTWICK_FAKE_MAPI_LOWER_DIR (link the target postwick_fake).
//
// STATE. "Create" reads the JSON file named by $POSTWICK_FAKE_STATE (none:
// every default below). A file that cannot be read or parsed makes
// "Create" give null. Byte strings are hex text ("00A1FF"). Keys:
//   "kind"            connector kind (default: the variant's)
//   "interface"       [major, minor] SupportsInterface accepts ([5, 6])
//   "logonResult"     what Logon answers (0)
//   "interactive"     IsInteractiveLogonRequired (false)
//   "workerThread"    CanLogonOnWorkerThread (true)
//   "connected"       IsConnected (true)
//   "directives"      {"<number>": bool}; unknown numbers answer false
//                     ({"4": true, "5": true})
//   "fail"            ["<call>", ...]: those calls fail (a non-zero code,
//                     false, null or 0, as the call answers)
//   "throw"           "<call>": that call throws std::runtime_error
//   "delay"           {"<call>": ms}: that call answers after the pause,
//                     the connector busy meanwhile
//   "configuration"   {
//     "encryptionKind", "keyLength"      GetEncryptionKind (1, 16)
//     "keys": {"1"|"2": {"current"|"pending"|"previous":
//              {"type": n, "name": text|null, "data": hex}}}
//     "device": {"pin": n (absent: GetPin false), "type": n} | null (null)
//     "serviceUid", "sourceName", "routingText", "forwardingAddress",
//     "mailAddress", "alternateMailAddress", "dataTemplate",
//     "capabilities", "serverVersion"     texts; absent or null give null
//     "itPolicy": {"valid", "hasDesktopPolicySet", "name", "number",
//                  "deviceData": hex, "desktopData": hex,
//                  "rules": {"<name>": n}}  (absent: GetITPolicy fails)
//     "usesDesktopRedirector", "offersMobileData", "offersAddressLookup",
//     "offersSynchronization", "secondMailFlag", "mailOptionFlag",
//     "thirdMailFlagSource" (true)          bools, false when absent
//     "tag0F", "tagA1", "extraMailBytes", "mobileData"
//                                           hex; absent: the getter is false
//     "routers": [{"host": text|null, "port": text|null}]; null: false
//     "userIdentifier", "userId", "calendarFlags", "calendarBaseFlags"
//     "folderValue": n (absent: false)
//     "serviceValues": [hex|null, ...] by index (mail, calendar, address
//                      lookup, synchronisation)
//     "mailLimits": [7 numbers] (61440, 32768, 32768, 15360, 3145728,
//                   5242880, 3145728)
//     "templates": [text, ...]; "mailStore": {"<name>": hex};
//     "capabilityData": hex }
//
// CALL NAMES, for "fail", "throw" and the journal: "Create" and
// "<Class>.<Operation>" with the class Connector, Directives,
// Configuration, Device, Key or ITPolicy and the operation as the ABI
// names it ("Connector.Logon", "Configuration.Load", "Key.GetName");
// Connector.ShowSettingsDialog records its "owner" as a number.
//
// THREAD RULE. Every call of a session fails when the calling thread has
// not been initialised (Connector.InitializeThread) or has been
// uninitialised as often as it was initialised: everything but Destroy and the connector's own
// properties (GetKind, SupportsInterface, IsConnected,
// IsInteractiveLogonRequired, CanLogonOnWorkerThread), which a program asks
// before any session.
//
// JOURNAL. Every call is recorded as {"call": name, "thread": Linux thread
// id, ...arguments, "result": ...}; each Configuration.Save also records
// "keys", "device" and "capabilityData" as they are at that moment (same
// shapes as the state). When $POSTWICK_FAKE_JOURNAL names a file, each
// entry is also appended to it as one line, so a test can read the
// journal after the library was unloaded.
//
// CONTROL EXPORTS (reach them with win::GetModuleHandleA and
// win::GetProcAddress):

extern "C" {
// The journal as a JSON array. The text stays valid until the next call.
typedef const char* (*PostwickFakeJournalProc)();
// Replaces the state of the live connector with JSON text (the same keys
// as the state file); 0, or -1 when the text does not parse. The journal
// and the thread initialisations stay.
typedef int (*PostwickFakeSetStateProc)(const char* json);
// Empties the journal.
typedef void (*PostwickFakeClearJournalProc)();
}

inline constexpr const char kPostwickFakeJournalExport[] = "PostwickFakeJournal";
inline constexpr const char kPostwickFakeSetStateExport[] = "PostwickFakeSetState";
inline constexpr const char kPostwickFakeClearJournalExport[] = "PostwickFakeClearJournal";
