#ifndef POSTWICK_POSTWICK_ABI_H
#define POSTWICK_POSTWICK_ABI_H
/*
 * The binary interface between the program and a mail-server connector
 * library ("libPostwickMAPI.so" for Exchange through MAPI, kind 1;
 * "libPostwickNotes.so" for Lotus Notes, kind 3).
 *
 * A connector exports one C function, "Create", and hands out objects whose
 * operations are called by position, as member functions of the pure
 * abstract classes below. The order inside each class is fixed: a new
 * operation goes at the end of its class, never between two others.
 *
 * None of the classes has a virtual destructor: under the Itanium C++ ABI a
 * virtual destructor takes two table slots and would shift every position.
 * The connector object is freed by its Destroy; every other object belongs
 * to the connector (see each class).
 *
 * Texts are narrow UTF-8, NUL-terminated. A text result may be null where
 * its comment says so; a text or byte pointer handed out stays valid until
 * the next call on the same object that changes it, a Load of the
 * configuration, or Destroy.
 *
 * Results: int32_t 0 is success and anything else a failure code of the
 * connector, unless the comment says otherwise; bool is a plain yes/no.
 *
 * A connector binds its session to a thread: every call but
 * InitializeThread may fail when it comes from a thread that has not been
 * initialised for the connector.
 */

#include <stdint.h>

#ifdef __cplusplus

/* The interface version the program asks for, through "Create" and
 * SupportsInterface. */
#define POSTWICK_INTERFACE_MAJOR 5
#define POSTWICK_INTERFACE_MINOR 6

/* Connector kinds. */
#define POSTWICK_KIND_MAPI 1
#define POSTWICK_KIND_NOTES 3

/* Encryption kinds: 1 a 16-byte key, 2 a 32-byte key. */
#define POSTWICK_ENCRYPTION_KIND_1 1
#define POSTWICK_ENCRYPTION_KIND_2 2

/* Key entries of one encryption kind. */
#define POSTWICK_KEY_CURRENT 0
#define POSTWICK_KEY_PENDING 1
#define POSTWICK_KEY_PREVIOUS 2

/* Directives that must both be yes for service-book injection. */
#define POSTWICK_DIRECTIVE_SERVICE_BOOKS 4
#define POSTWICK_DIRECTIVE_INJECTION 5

/* Indexes of GetServiceValue. */
#define POSTWICK_SERVICE_VALUE_MAIL 0
#define POSTWICK_SERVICE_VALUE_CALENDAR 1
#define POSTWICK_SERVICE_VALUE_ADDRESS_LOOKUP 2
#define POSTWICK_SERVICE_VALUE_SYNC 3
/* The most bytes a service value holds. */
#define POSTWICK_SERVICE_VALUE_SIZE 16

/* The number of mail limits of GetMailLimit. */
#define POSTWICK_MAIL_LIMIT_COUNT 7

/* An encryption key of the mailbox. Belongs to the configuration. */
class PostwickKey {
 public:
  /* 1: the encryption kind (1 or 2) the key was made for */
  virtual int32_t GetType() = 0;
  /* 2: the number of key bytes */
  virtual uint32_t GetLength() = 0;
  /* 3: the key's name ("source+name+number"); null when it has none */
  virtual const char* GetName() = 0;
  /* 4: GetLength() key bytes; null when the key has none */
  virtual const uint8_t* GetData() = 0;

 protected:
  ~PostwickKey() = default;
};

/* The mailbox's record of the device it serves. Belongs to the
 * configuration. */
class PostwickDevice {
 public:
  /* 1: true with the device PIN in *pin; false when the record has none */
  virtual bool GetPin(uint32_t* pin) = 0;
  /* 2: sets the record's device type (the mail server's numbering) */
  virtual int32_t SetDeviceType(int32_t deviceType) = 0;
  /* 3: sets the record's PIN */
  virtual int32_t SetPin(uint32_t pin) = 0;
  /* 4: the record's device type (the mail server's numbering) */
  virtual int32_t GetDeviceType() = 0;

 protected:
  ~PostwickDevice() = default;
};

/* The IT policy the mail server assigns the user. Belongs to the
 * configuration. */
class PostwickITPolicy {
 public:
  /* 1: true when the policy holds usable data */
  virtual bool IsValid() = 0;
  /* 2: true when the desktop part is a complete policy set of its own */
  virtual bool HasDesktopPolicySet() = 0;
  /* 3: the policy's name; null when it has none */
  virtual const char* GetName() = 0;
  /* 4: the policy's number */
  virtual uint32_t GetNumber() = 0;
  /* 5: true with the device part in *data and *length; false when none */
  virtual bool GetDeviceData(const uint8_t** data, uint32_t* length) = 0;
  /* 6: true with the desktop part in *data and *length; false when none */
  virtual bool GetDesktopData(const uint8_t** data, uint32_t* length) = 0;
  /* 7: true with the value of the named rule in *value; false when the
   * policy has no such rule */
  virtual bool GetRuleValue(const char* name, int32_t* value) = 0;

 protected:
  ~PostwickITPolicy() = default;
};

/* The administrator's directives for the user. Belongs to the connector. */
class PostwickDirectives {
 public:
  /* 1: reads the directives from the mail server */
  virtual int32_t Load() = 0;
  /* 2: the yes/no directive of that number; false when unknown */
  virtual bool GetDirective(int32_t number) = 0;

 protected:
  ~PostwickDirectives() = default;
};

/* The user's mailbox configuration. Belongs to the connector. */
class PostwickConfiguration {
 public:
  /* 1: reads the configuration from the mail server */
  virtual int32_t Load() = 0;
  /* 2: writes the configuration back to the mail server */
  virtual int32_t Save() = 0;
  /* 3: the device record; null when the mailbox has none */
  virtual PostwickDevice* GetDevice() = 0;
  /* 4: true with the encryption kind (1 or 2) in *kind and the key length
   * in bytes in *keyLength */
  virtual bool GetEncryptionKind(int32_t* kind, uint32_t* keyLength) = 0;
  /* 5: the key of that encryption kind (1, 2) and entry (current, pending,
   * previous); null when there is none */
  virtual PostwickKey* GetKey(int32_t kind, int32_t entry) = 0;
  /* 6: stores a key of type `kind` in that entry (the connector copies
   * name and bytes) */
  virtual int32_t SetKey(int32_t kind, int32_t entry, const char* name, const uint8_t* data, uint32_t length) = 0;
  /* 7: empties that entry */
  virtual int32_t ClearKey(int32_t kind, int32_t entry) = 0;
  /* 8: a valid pending key of that kind becomes the current key, the
   * entries behind it move along and the pending entry is emptied */
  virtual int32_t PromotePendingKey(int32_t kind) = 0;
  /* 9: the mail service's UID; null when none */
  virtual const char* GetMailServiceUID() = 0;
  /* 10: the source name of service books; null when none */
  virtual const char* GetSourceName() = 0;
  /* 11: the user's IT policy object in *policy (null on failure) */
  virtual int32_t GetITPolicy(PostwickITPolicy** policy) = 0;
  /* 12: the routing text; null when none */
  virtual const char* GetRoutingText() = 0;
  /* 13: true when mail goes through the desktop redirector */
  virtual bool UsesDesktopRedirector() = 0;
  /* 14: the redirector's forwarding address; null when none */
  virtual const char* GetForwardingAddress() = 0;
  /* 15: true with the bytes of tag 0x0F */
  virtual bool GetTag0FBytes(const uint8_t** data, uint32_t* length) = 0;
  /* 16: true when the server offers mobile data */
  virtual bool OffersMobileData() = 0;
  /* 17: true when the server offers address lookup */
  virtual bool OffersAddressLookup() = 0;
  /* 18: the number of routers */
  virtual uint32_t GetRouterCount() = 0;
  /* 19: true with the host name of router `index` (may be null or empty) */
  virtual bool GetRouterHost(uint32_t index, const char** host) = 0;
  /* 20: true with the port of router `index` as decimal text (may be null
   * or empty) */
  virtual bool GetRouterPort(uint32_t index, const char** port) = 0;
  /* 21: true with the bytes of tag 0xA1 */
  virtual bool GetTagA1Bytes(uint32_t* length, const uint8_t** data) = 0;
  /* 22: the user identifier of service books; 0 when none */
  virtual uint32_t GetUserIdentifier() = 0;
  /* 23: the user's mail address; null when none */
  virtual const char* GetMailAddress() = 0;
  /* 24: the user's alternate mail address; null when none */
  virtual const char* GetAlternateMailAddress() = 0;
  /* 25: true with the extra bytes of the mail service */
  virtual bool GetExtraMailBytes(const uint8_t** data, uint32_t* length) = 0;
  /* 26: true with service value `index` (mail, calendar, address lookup,
   * synchronisation) in buffer; *length takes its size, at most 16 */
  virtual bool GetServiceValue(int32_t index, uint8_t buffer[POSTWICK_SERVICE_VALUE_SIZE], uint32_t* length) = 0;
  /* 27: true with the mail folder value */
  virtual bool GetFolderValue(uint8_t* value) = 0;
  /* 28: the second mail flag */
  virtual bool GetSecondMailFlag() = 0;
  /* 29: the mail option flag */
  virtual bool GetMailOptionFlag() = 0;
  /* 30: the source of the third mail flag (the flag is its negation) */
  virtual bool GetThirdMailFlagSource() = 0;
  /* 31: mail limit `index` (0-6) */
  virtual uint32_t GetMailLimit(int32_t index) = 0;
  /* 32: true when the server offers data synchronisation */
  virtual bool OffersSynchronization() = 0;
  /* 33: true with the mobile data bytes */
  virtual bool GetMobileData(uint32_t* length, const uint8_t** data) = 0;
  /* 34: the calendar flags byte (0: wireless calendar off) */
  virtual uint8_t GetCalendarFlags() = 0;
  /* 35: the calendar base flags */
  virtual uint16_t GetCalendarBaseFlags() = 0;
  /* 36: the data template text; null when none */
  virtual const char* GetDataTemplate() = 0;
  /* 37: the number of service-book application templates */
  virtual uint32_t GetTemplateCount() = 0;
  /* 38: template `index`; null when out of range */
  virtual const char* GetTemplate(uint32_t index) = 0;
  /* 39: the server capabilities document; null when none */
  virtual const char* GetCapabilities() = 0;
  /* 40: the mail server's version text; null when none */
  virtual const char* GetServerVersion() = 0;
  /* 41: the user id of the service-book templates */
  virtual int32_t GetUserId() = 0;
  /* 42: the size in bytes of the named mail-store value; 0 when none */
  virtual uint32_t GetMailStoreValueSize(const char* name) = 0;
  /* 43: true with the named mail-store value in buffer (size bytes; the
   * value is cut when longer) */
  virtual bool GetMailStoreValue(const char* name, uint8_t* buffer, uint32_t size) = 0;
  /* 44: stores the device's capability data (saved by Save) */
  virtual int32_t SetCapabilityData(const uint8_t* data, uint32_t length) = 0;
  /* 45: clears the stored capability data (saved by Save) */
  virtual int32_t ClearCapabilityData() = 0;

 protected:
  ~PostwickConfiguration() = default;
};

/* The connector object of "Create". */
class PostwickConnector {
 public:
  /* 1: frees the object and everything it handed out */
  virtual void Destroy() = 0;
  /* 2: initialises the calling thread for the connector */
  virtual int32_t InitializeThread() = 0;
  /* 3: uninitialises the calling thread */
  virtual int32_t UninitializeThread() = 0;
  /* 4: the connector kind (1 or 3) */
  virtual int32_t GetKind() = 0;
  /* 5: logs on with the profile (null: the default profile); 0, or the
   * reason the log-on failed (4: it needs the user) */
  virtual int32_t Logon(const char* profile, uint32_t flags) = 0;
  /* 6: logs off */
  virtual int32_t Logoff() = 0;
  /* 7: the configuration object in *configuration (null on failure) */
  virtual int32_t GetConfiguration(PostwickConfiguration** configuration) = 0;
  /* 8: the directives object in *directives (null on failure) */
  virtual int32_t GetDirectives(PostwickDirectives** directives) = 0;
  /* 9: true when the connector implements interface version major.minor */
  virtual bool SupportsInterface(int32_t major, int32_t minor) = 0;
  /* 10: false when the configuration cannot reach its server */
  virtual bool IsConnected() = 0;
  /* 11: true when a silent log-on is impossible */
  virtual bool IsInteractiveLogonRequired() = 0;
  /* 12: true when a log-on on a worker thread is possible */
  virtual bool CanLogonOnWorkerThread() = 0;
  /* 13: shows the connector's settings dialog modally, owned by the
   * program's window (a window handle, may be null); 0 when it was shown */
  virtual int32_t ShowSettingsDialog(void* ownerWindow) = 0;

 protected:
  ~PostwickConnector() = default;
};

extern "C" {
/* The export "Create": the suite's registry base path, the handle of the
 * program's language resources (may be null) and the interface version
 * asked for. Null when no connector could be made. */
typedef PostwickConnector* (*PostwickCreateProc)(const char* registryBasePath, void* resourceHandle, int32_t major,
                                                 int32_t minor);
}

#endif /* __cplusplus */

/* Export name. */
#define POSTWICK_EXPORT_CREATE "Create"

#endif /* POSTWICK_POSTWICK_ABI_H */
