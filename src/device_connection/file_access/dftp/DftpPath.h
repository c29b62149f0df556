#pragma once
// Text forms of device paths: the wire encoding of request lines and its
// decoding for notifications, the validity test, and the root, join, split
// and last-component rules every operation shares. Only the blank ' '
// counts as white space when trimming.

#include <string>
#include <string_view>

// Removes blanks from both ends.
std::u16string trim_device_path(std::u16string_view path);

// UTF-8, "/" first, and every byte other than ASCII letters, digits and
// - _ . ! ~ * ' ( ) \ / as "%" and two upper-case hexadecimal digits. An
// empty path gives "/", text that is not valid UTF-16 gives "invalid".
std::string encode_dftp_path(std::u16string_view path);

// Trims blanks and turns "%" with two hexadecimal digits into that byte (a
// new "%" restarts an escape, an unfinished one is dropped, a non-hex
// character ends it and is kept); the bytes are read as UTF-8. Invalid
// UTF-8 gives an empty path.
std::u16string decode_dftp_path(std::string_view text);

// Not empty after trimming, and none of < > : " \ | * ?.
bool is_valid_device_file_name(std::u16string_view path);

// The root as the USB mode requests send it in plain text: a valid device
// file name without blanks or control characters, so no line can be
// injected.
bool is_valid_raw_root(std::u16string_view root);

// "/" and the first component; empty for an empty path.
std::u16string device_path_root(std::u16string_view path);

// directory "/" name, one slash where they meet; whichever is not empty
// when the other is.
std::u16string join_device_path(std::u16string_view directory, std::u16string_view name);

// At the last "/" that is not the final character: the directory before it
// (trimmed) and the name after it without any "/". Both empty without
// such a "/".
void split_device_path(std::u16string_view path, std::u16string* directory, std::u16string* name);

// The name after the last "/" that is not the final character, without any
// "/"; a path shorter than two characters is its own last component.
std::u16string last_device_path_component(std::u16string_view path);

// A-Z and the Latin-1 capitals lowered, as the listener maps key paths.
std::u16string lower_device_path(std::u16string_view path);

// The path, upper-cased, begins with "/STORE/" (the content store's files,
// read and written whole).
bool dftp_is_store_path(std::u16string_view path);
