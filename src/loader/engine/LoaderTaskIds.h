#pragma once

// The ids of the tasks the engine starts and ends and puts in its task
// plans. The programmers' own load tasks (20, 21, 24) are in
// programmers/LoaderProgress.h.
enum LoaderTaskId : int {
  kTaskBackUpData = 1,
  kTaskRestoreData = 2,
  kTaskConnectJavaVm = 3,
  kTaskConnectRom = 4,
  kTaskConnectIntel = 5,
  kTaskConnectArm = 6,
  kTaskConnectBuiltIn = 7,
  kTaskConnect = 9,
  kTaskConnectForBackup = 10,
  kTaskWaitForInitialisation = 11,
  kTaskReadApplications = 12,
  kTaskReadSystem = 13,
  kTaskReadServices = 14,
  kTaskReadRadio = 15,
  kTaskRetrievePackages = 16,
  kTaskLoadApplications = 17,
  kTaskBackUpApplications = 18,
  kTaskUpdateServices = 19,
  kTaskWaitForDevice = 22,
  kTaskUpdatePolicy = 23,
  kTaskWipeFileSystem = 25,
  kTaskSearchSoftware = 26,
  kTaskErase = 27,
  kTaskDownload = 28,
  kTaskCheckUpdates = 29,
};
