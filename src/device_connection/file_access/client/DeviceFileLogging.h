#pragma once
// Switches the device file client's logging on: called once before a
// client is made. The logger starts only when the settings key
// "SOFTWARE\Orvanta\DeviceFileAccess" exists under HKEY_LOCAL_MACHINE;
// true in every case. The logger is stopped at process exit.

bool initialize_device_file_access_logging();
