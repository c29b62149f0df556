#pragma once
// Interface ids of the loader RPC interface: the server, the client
// versions and the sink levels. Fixed random (version 4) UUIDs; host
// programs compile against them, so they never change.

#include <cstdint>

#ifndef LOADER_GUID_DEFINED
#define LOADER_GUID_DEFINED
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#endif

// {b7574c1a-e3f1-4582-8bcd-c09625780943}: the server
inline constexpr GUID IID_LoaderRpcServer = {0xb7574c1a, 0xe3f1, 0x4582, {0x8b, 0xcd, 0xc0, 0x96, 0x25, 0x78, 0x09, 0x43}};
// {1065e51a-04d8-4252-bdae-a0e2716d6fe9}: LoaderRpcClient
inline constexpr GUID IID_LoaderRpcClient = {0x1065e51a, 0x04d8, 0x4252, {0xbd, 0xae, 0xa0, 0xe2, 0x71, 0x6d, 0x6f, 0xe9}};
// {c4cfa8de-2cea-4348-b556-6d6b8cf044ea}: LoaderRpcClientEx
inline constexpr GUID IID_LoaderRpcClientEx = {0xc4cfa8de, 0x2cea, 0x4348, {0xb5, 0x56, 0x6d, 0x6b, 0x8c, 0xf0, 0x44, 0xea}};
// {5617ec90-1639-46ae-a1b1-3964a92977b5}: LoaderRpcClientV2
inline constexpr GUID IID_LoaderRpcClientV2 = {0x5617ec90, 0x1639, 0x46ae, {0xa1, 0xb1, 0x39, 0x64, 0xa9, 0x29, 0x77, 0xb5}};
// {b4e93673-734e-45d1-899a-9c9cf5c7c98f}: LoaderRpcClientSink, level 0
inline constexpr GUID IID_LoaderRpcClientSink = {0xb4e93673, 0x734e, 0x45d1, {0x89, 0x9a, 0x9c, 0x9c, 0xf5, 0xc7, 0xc9, 0x8f}};
// {2cf776fa-7fbc-42fa-8cb7-c5d19e1839d5}: LoaderRpcClientSink2, level 1
inline constexpr GUID IID_LoaderRpcClientSink2 = {0x2cf776fa, 0x7fbc, 0x42fa, {0x8c, 0xb7, 0xc5, 0xd1, 0x9e, 0x18, 0x39, 0xd5}};
// {c95bcdcd-1eb9-457b-bf3a-947a82ffb558}: LoaderRpcClientSink3, level 2
inline constexpr GUID IID_LoaderRpcClientSink3 = {0xc95bcdcd, 0x1eb9, 0x457b, {0xbf, 0x3a, 0x94, 0x7a, 0x82, 0xff, 0xb5, 0x58}};
// {7c5d0a50-8b70-45fe-9adb-4b605b937f08}: LoaderRpcClientSink4, level 3
inline constexpr GUID IID_LoaderRpcClientSink4 = {0x7c5d0a50, 0x8b70, 0x45fe, {0x9a, 0xdb, 0x4b, 0x60, 0x5b, 0x93, 0x7f, 0x08}};
// {8e1a3dcb-fa51-47c5-90d0-7449c1c43140}: LoaderRpcClientSink5, level 4
inline constexpr GUID IID_LoaderRpcClientSink5 = {0x8e1a3dcb, 0xfa51, 0x47c5, {0x90, 0xd0, 0x74, 0x49, 0xc1, 0xc4, 0x31, 0x40}};
