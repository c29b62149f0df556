#pragma once
// The IT policy store as the provisioning step and the desktop software
// see it. The order of the operations is fixed.

#include <cstdint>

// Something that gives a device's PIN, for the per-device time stamps.
class PolicyDevice {
 public:
  virtual uint32_t GetDevicePin() const = 0;

 protected:
  ~PolicyDevice() = default;
};

class CPolicyManager;

class CPolicyManagerInterface {
 public:
  virtual ~CPolicyManagerInterface() = default;

  virtual bool IsLoaded() = 0;
  // device may be null ("StartUp").
  virtual bool IsTimeStampCurrent(const char* key, const PolicyDevice* device) = 0;
  virtual bool IsRuleCurrent(const char* key, const PolicyDevice* device, int ignored, const char* ruleName) = 0;
  virtual void StoreTimeStamp(const char* key, const PolicyDevice* device) = 0;
  // The getters' section is not used by the lookup.
  virtual bool GetString(const char* section, const char* name, char* buffer, uint32_t size) = 0;
  virtual bool GetBool(const char* section, const char* name, bool* value) = 0;
  virtual bool GetInt(const char* section, const char* name, int32_t* value) = 0;
  virtual bool GetGroup(const char* section, const char* name, char* buffer, uint32_t size) = 0;
  virtual void Reload() = 0;
  virtual bool HasDesktopPolicySet() = 0;
  // Kept for the order of the operations; takes the lock and answers false.
  virtual bool ReservedAlwaysFalse() = 0;
  virtual void GetDevicePolicyPacket(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t* number) = 0;
  virtual void CopyDevicePolicyPacket(uint8_t* buffer, uint32_t* length, uint8_t numberBigEndian[4]) = 0;
  virtual const char* GetPolicyName() = 0;
  virtual CPolicyManager* GetFilePolicyManager() = 0;
  virtual int32_t GetValueLength(const char* section, const char* name) = 0;
  virtual bool GetByte(const char* section, const char* name, uint8_t* value) = 0;
};
