#pragma once
// Result codes of the flashing engine, its transports and its device model.
// All share one number space: 0 is success, every other value names the
// first failure met. The device model, the image classes, the transports and
// the radio-modem loader add codes of their own here; the engine passes
// every code through unchanged. A few numbers carry a second meaning in one
// layer only; that meaning is noted beside the name.

namespace QOR_CFP {

enum ResultCode : int {
  kOk = 0,
  kNoPassword = 1,             // no password for a protected bootrom; also "aborted" in the transport
  kFailed = 2,                 // bad reply, check failed, inconsistent block, missing entry
  kOutOfMemory = 3,
  kBadArgument = 4,            // also: image not valid, record missing, range refused
  kNothingToDo = 5,            // data missing: no metrics, image without data
  kWrongState = 6,
  kReplyTooLong = 7,
  kNoRamImage = 8,             // no RAM image of the requested type, no default table
  kFlashInfoUnusable = 9,
  kUnsupportedLayout = 10,     // metrics or table layout newer than supported
  kAppMetricsTooNew = 11,      // application (or OS) metrics of an unknown major version
  kRadioRejected = 12,
  kNoValidResponse = 14,
  kTimeout = 15,
  kFormatError = 16,           // image or metrics format not recognised
  kOpenFailed = 17,
  kSeekFailed = 18,
  kTruncatedInput = 19,
  kShortWrite = 20,
  kHardwareIdMismatch = 21,
  kNoOSOrFixedFS = 22,
  kImageTooLarge = 23,
  kRamImageRejected = 24,
  kOutsideSecureRanges = 25,
  kBadAddress = 26,            // OS start or end missing, kernel metrics of another hardware
  kLineTooLong = 27,
  kUnsupportedCommand = 32,
  kSeveralDevices = 33,
  kChannelClosed = 37,
  kReadPacketFailed = 39,
  kNukeWrongState = 42,
  kRegionNotFound = 43,        // also: no valid memory configuration table
  kBadPacketLength = 47,
  kVerifyMismatch = 50,
  kBandMaskMismatch = 52,
  kOSMetricsTooOld = 53,       // OS metrics too old for this bootrom
  kOSTooOldForHardware = 54,
  kHWVClassForbidden = 55,
  kRadioBatteryLow = 56,
  kRadioBatteryRange = 58,
  kOSNotAtRegionStart = 64,
  kHWVClassMissing = 66,
  kHWVValueBelowRange = 67,
  kHWVValueAboveRange = 68,
  kNotSectorAligned = 69,
  kNukeRefused = 70,
  kNotWordAligned = 71,
  kNotForThisRadio = 72,
  kSecurityFailure = 73,
  kRadioWriteRefused = 74,
  kEmptyScript = 76,
  kSectorSizeUpgrade = 77,
  kAppFSMismatch = 78,         // application file system does not suit the OS
  kFSIncompatible = 79,        // file system does not suit the OS
  kImageLargerThanRegion = 86,
  kInstallerPresent = 87,
  kBadLdrBlocks = 88,
  kEncryptedFSImage = 91,
  kToolAuthReplyTooLong = 93,
  kToolAuthUnavailable = 94,
  kNoToolAuthentication = 95,
  kImageRefused = 97,
  kRadioBatteryUnknown = 99,
  kRadioFileSystemError = 100,
  kProtectedSector = 101,
  kEncryptedDumpOverflow = 102,
  kNoFsPowerUpAnswer = 104,
  kNeedsBlockAddressing = 105,
  kAccessDenied = 107,
  kUnexpectedReply = 108,      // internal; retried
  kFieldNotInMetrics = 109,
  kDuplicateUMPName = 110,
  kUMPNotSupported = 111,
  kUMPStoreNotInitialised = 113,
  kUMPInfoError = 114,
  kUMPHeaderTooOld = 115,
  kLdrFileMissing = 117,
  kLdrHashMismatch = 118,
  kRamImageHWVForbidden = 119,  // kHWVClassForbidden for a RAM image
  kRamImageHWVMissing = 120,    // kHWVClassMissing for a RAM image
  kRamImageHWVBelowRange = 121, // kHWVValueBelowRange for a RAM image
  kRamImageHWVAboveRange = 122, // kHWVValueAboveRange for a RAM image
};

}  // namespace QOR_CFP
