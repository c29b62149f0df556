#pragma once
// CPolicyManager: the user's IT policy, taken from the mail server through
// the connector, else from the cached "DesktopPolicySet.bin", else from the
// enciphered local policy text file; typed lookups of its rules, the
// device policy packet and per-device time stamps.
//
// Settings (registry, "<root>" the registry root given to Initialize):
//   HKLM, then HKCU, "<root>\Policy Manager" "Path": the local policy file;
//   the same keys' "PolicyFileKey": its 16-character PC1 key. Without a key
//   the local file is not read. The file is obscured, not protected.
// Policy key and packet bytes are never logged.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/threads/Synchronized.h"
#include "servicebooks/policy/PolicyManagerInterface.h"
#include "servicebooks/policy/PolicyRule.h"

class PostwickConnector;
class PostwickITPolicy;
class ByteStream;

inline constexpr const char kPolicyFileKeyValue[] = "PolicyFileKey";

class CPolicyManager : public CPolicyManagerInterface, public Synchronized {
 public:
  CPolicyManager() = default;
  ~CPolicyManager() override;

  // Null texts become empty. An empty data folder stands for the per-user
  // data folder of the program.
  void Initialize(PostwickConnector* connector, const char* dataFolder, const char* registryRoot);

  bool IsLoaded() override;
  bool IsTimeStampCurrent(const char* key, const PolicyDevice* device) override;
  bool IsRuleCurrent(const char* key, const PolicyDevice* device, int ignored, const char* ruleName) override;
  void StoreTimeStamp(const char* key, const PolicyDevice* device) override;
  // Zero-fills the buffer; false (value cut to size - 1) when it does not fit.
  bool GetString(const char* section, const char* name, char* buffer, uint32_t size) override;
  bool GetBool(const char* section, const char* name, bool* value) override;
  bool GetInt(const char* section, const char* name, int32_t* value) override;
  // The group text, cut to size - 1 characters and terminated.
  bool GetGroup(const char* section, const char* name, char* buffer, uint32_t size) override;
  void Reload() override;
  bool HasDesktopPolicySet() override;
  bool ReservedAlwaysFalse() override;
  // Null buffer: the packet's length (0 without one) and number. Otherwise
  // the packet when size holds it, else length 0.
  void GetDevicePolicyPacket(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t* number) override;
  // *length gives the buffer's size and takes the packet's length; a
  // buffer too small copies nothing and gives 0. The number goes
  // big-endian into four bytes.
  void CopyDevicePolicyPacket(uint8_t* buffer, uint32_t* length, uint8_t numberBigEndian[4]) override;
  const char* GetPolicyName() override;
  CPolicyManager* GetFilePolicyManager() override;
  int32_t GetValueLength(const char* section, const char* name) override;
  bool GetByte(const char* section, const char* name, uint8_t* value) override;

  // The folder of "policy.bin", the last resort of the local file (the
  // program's folder unless a test sets another; empty restores it).
  static void SetProgramFolderForTesting(const std::string& folder);
  // The whole rule list, in the order read.
  PolicyRuleList Rules();
  bool LocalFileMissing();
  std::string TimeStamp();

 private:
  const PolicyRule* Find(const char* name) const;
  std::string DataFolder() const;
  std::string PolicyManagerKey() const;
  std::string TimeStampKey(const char* key, const PolicyDevice* device) const;
  void LoadDesktopPolicySet();
  bool TakePolicyFromServer(const std::string& fileName);
  void TakePolicy(PostwickITPolicy& policy, const std::string& fileName);
  bool ReadDesktopPolicySetFile(const std::string& fileName);
  void LoadLocalPolicyFile();
  void ClearRules();
  void DiscardPacket();

  PostwickConnector* connector_ = nullptr;
  std::string dataFolder_;
  std::string registryRoot_;
  bool loaded_ = false;
  bool hasDesktopPolicySet_ = false;
  bool localFileMissing_ = false;
  std::string timeStamp_;
  std::string policyName_;
  uint32_t policyNumber_ = 0;
  std::vector<uint8_t> packet_;
  uint32_t packetNumber_ = 0;
  PolicyRuleList rules_;
  std::unique_ptr<CPolicyManager> filePolicyManager_;
};

// The IT policy stream: 04 10, the number big-endian, 03 00, the packet.
// False only for a null out.
bool BuildPolicyStream(const uint8_t* packet, uint32_t length, uint32_t number, ByteStream* out);
