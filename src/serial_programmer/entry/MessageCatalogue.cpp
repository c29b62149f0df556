/*
 * Holds the message texts in one table and answers three questions from it: the text for an id and
 * language, the list of known ids, and the kind of each insert a text expects. Lookups scan the
 * table from the top and stop at the first row with the id, so ids must be unique. The texts keep
 * their placeholders: nothing here fills them in, and a caller can use CatalogueInserts to learn
 * which inserts to supply. The functions share only the constant table, so they need no call
 * order.
 */
#include "serial_programmer/entry/MessageCatalogue.h"

namespace flintmark {

namespace {

// The English texts; every one ends with CR LF, and a text with its own
// quotes carries them inside.
constexpr CatalogueRow kRows[] = {
    {0x00000000, "English\r\n"},
    {0x4000000c, "Verifying CRCs\r\n"},
    {0x4000000d, "Loading File System\r\n"},
    {0x4000000e, "Wiping File System\r\n"},
    {0x4000000f, "Writing File System Data\r\n"},
    {0x40000010, "Saving File System\r\n"},
    {0x40000011, "Reading Configuration\r\n"},
    {0x40000012, "Wiping Applications\r\n"},
    {0x40000013, "Preparing Files\r\n"},
    {0x40000014, "Erasing Jump Sectors\r\n"},
    {0x40000015, "Erasing Old Applications\r\n"},
    {0x40000016, "Relinking %1!s!\r\n"},
    {0x40000017, "Loading %1!s!\r\n"},
    {0x40000018, "Defragmenting Applications...\r\n"},
    {0x40000019, "Authenticating Applications\r\n"},
    {0x80000001, "Internal Error #1 -- CORRUPT_WIPE\r\n"},
    {0x80000002, "Internal Error #2 -- OS_ONLY\r\n"},
    {0x80000003, "Internal Error #3 -- RELOCATION_SETUP\r\n"},
    {0x80000004, "Internal Error #4 -- RELOCATION\r\n"},
    {0x80000005, "Internal Error #5 -- RELOCATION_PERFORMED\r\n"},
    {0x8000004a, "COREMSG_INTERNAL_WRONG_PROGRAMMER -- You are using the wrong programmer!\r\n"},
    {0xc0000006, "Internal Error #6 -- OS_LOAD_FAILED\r\n"},
    {0xc0000007, "This device doesn't support Scrambled OS Images.\r\n"},
    {0xc0000008, "CRC comparison failed for %1!s!.\r\n"},
    {0xc0000009, "Out of memory.\r\n"},
    {0xc000000a, "Relocation failed\r\n"},
    {0xc000000b, "Error in performing Flash allocation.\r\n"},
    {0xc000001a, "Unable to connect to device.\r\n"},
    {0xc000001b, "Unable to disconnect from device.\r\n"},
    {0xc000001c, "Incorrect password\r\n"},
    {0xc000001d, "\"Hardware mismatch: device is '%1!s!', files are for '%2!s!'\"\r\n"},
    {0xc000001e, "API collision: both %1!s! and %2!s! export %3!s!\r\n"},
    {0xc000001f, "Incompatible API: '%1!s!'. '%2!s!' requires API '%3!s!' %4!d!.%5!d! or better\r\n"},
    {0xc0000020, "Incompatible API: '%1!s!' requires API '%2!s!' (%3!s!) version %4!d!.%5!d! or better.\r\n"},
    {0xc0000021, "Incompatible API: '%1!s!' requires a previous version of '%2!s!'. Please upgrade to a newer version of '%3!s!'\r\n"},
    {0xc0000022, "Missing API: '%1!s!' requires API '%2!s!'\r\n"},
    {0xc0000023, "Missing DLL: '%1!s!' requires '%2!s!' to be loaded.\r\n"},
    {0xc0000024, "%1!s! has unresolved imports.\r\n"},
    {0xc0000025, "Not all imports resolved.\r\n"},
    {0xc0000026, "Device unchanged -- nothing to do.\r\n"},
    {0xc0000027, "Unable to read from the device.\r\n"},
    {0xc0000028, "Unable to read device configuration.\r\n"},
    {0xc0000029, "Unable to read loader info.\r\n"},
    {0xc000002a, "Unable to read load tables.\r\n"},
    {0xc000002b, "Unable to read images on device.\r\n"},
    {0xc000002c, "Error while maintaining connection with the device.\r\n"},
    {0xc000002d, "Error wiping device.\r\n"},
    {0xc000002e, "Unable to erase the device.\r\n"},
    {0xc000002f, "Unable to write to the device.\r\n"},
    {0xc0000030, "Unable to write to the device. 'WIPE -A' may correct this problem.\r\n"},
    {0xc0000031, "Unable to commit changes to device.\r\n"},
    {0xc0000032, "Allocation tables corrupt -- please 'WIPE -a' and reload applications.\r\n"},
    {0xc0000033, "Flash fragmented or applications not properly grouped.Check the command or WIPE -A and reload applications.\r\n"},
    {0xc0000034, "\"Insufficient resources: these applications would require an additional %1!d! bytes flash, %2!d! bytes ram, and %3!d! bytes thunk.\"\r\n"},
    {0xc0000035, "This version of the OS must be loaded alone. Please 'WIPE -a' and reload applications.\r\n"},
    {0xc0000036, "Attempting to load an old style OS -- please 'WIPE -a' and reload applications.\r\n"},
    {0xc0000037, "This version of the OS requires an empty device. Please 'WIPE -a' and reload.\r\n"},
    {0xc0000038, "Flash CRC Verification Failed!\r\n"},
    {0xc0000039, "%1!s! cannot be opened for writing.\r\n"},
    {0xc000003a, "Error while closing %1!s!.\r\n"},
    {0xc000003b, "Invalid file type.\r\n"},
    {0xc000003c, "Error while accessing %1!s!.\r\n"},
    {0xc000003d, "%1!s! is too large.\r\n"},
    {0xc000003e, "%1!s!: wrong length.\r\n"},
    {0xc000003f, "The data from %1!s! cannot fit onto the device. The file system must be at least %2!d! sectors.\r\n"},
    {0xc0000040, "%1!s! cannot be opened for reading.\r\n"},
    {0xc0000041, "This software is not designed for this wireless device. Please use the software provided with your device or contact technical support.\r\n"},
    {0xc0000042, "%1!s! was not designed for use with this device.\r\n"},
    {0xc0000043, "A newer version of this software for loading the specified applications. Please contact customer support.\r\n"},
    {0xc0000044, "\"This device requires OS Version %1!d!.%2!d!.%3!d!.%4!d!, or better. Please contact customer support for help.\"\r\n"},
    {0xc0000045, "\"This device requires Programmer Version %1!d!.%2!d!.%3!d!.%4!d!, or better. Please contact customer support.\"\r\n"},
    {0xc0000046, "Unable to open serial port COM%1!d!.\r\n"},
    {0xc0000047, "Device corrupt -- previous load command failed. Please 'WIPE -a' and reload.\r\n"},
    {0xc0000048, "This OS (%1!d!.%2!d!.%3!d!.%4!d!) requires a newer version of the Programmer software. Please contact customer support.\r\n"},
    {0xc0000049, "%1!s! was specified multiple times.\r\n"},
    {0xc000004b, "This version of the OS does not support a THUNK allocation > 0 -- please 'ALLOC -t 0' and reload.\r\n"},
    {0xc000004c, "The file area must have at least two flash sectors.\r\n"},
    {0xc000004d, "The OS/apps area must have at least two flash sectors.\r\n"},
    {0xc000004e, "The total requested size is too large.\r\n"},
    {0xc000004f, "A non-blank sector cannot be removed from the file area.\r\n"},
    {0xc0000050, "A non-blank sector cannot be removed from the OS/apps area\r\n"},
    {0xc0000051, "At least one blank sector must remain in the file area.\r\n"},
    {0xc0000052, "\"No entry is available, try '-E' option.\"\r\n"},
    {0xc0000053, "Flash Allocation Sector could not be erased.\r\n"},
    {0xc0000054, "File area extension could not be erased.\r\n"},
    {0xc0000055, "Code area extension could not be erased.\r\n"},
    {0xc0000056, "Flash error while committing entry\r\n"},
    {0xc0000057, "\"The valid range for reserved RAM sectors is [0,127].\"\r\n"},
    {0xc0000058, "THUNK setting unchanged -- please 'WIPE -A' and retry\r\n"},
    {0xc0000059, "Too many thunk blocks. You can't possibly need %1!d! KB of thunk!\r\n"},
};

}  // namespace
// Only English is stored; a French text is made from the English one when asked for. An empty
// result means an unknown id or a language other than these two, and the caller can't tell which.
std::string CatalogueText(uint32_t id, uint32_t language) {
  for (const CatalogueRow& row : kRows) {
    if (row.id != id) continue;
    if (language == kLanguageEnglish) return row.english;
    // Tested after the id has matched, so even a known message gives an empty text in a third
    // language.
    if (language != kLanguageFrench) return std::string();
    // Row 0 holds the language's own name, so it needs a real replacement; the prefix below would
    // turn it into "FR: English".
    if (id == 0) return "French\r\n";
    // The internal errors keep their English text.
    if (std::string(row.english).find("Internal Error #") != std::string::npos) return row.english;
    // Id 0x4000000c becomes "FR: Verifying CRCs" with its line end kept. The test above looks for
    // the phrase, not the id range, so 0x8000004a, whose text lacks it, gets the prefix as well.
    // In a text with its own quotes the prefix lands before the opening quote.
    return std::string("FR: ") + row.english;
  }
  return std::string();
}

// Returns the ids in table order. The list includes 0, the row with the language name, which
// FlintmarkMessage treats as no message.
std::vector<uint32_t> CatalogueIds() {
  std::vector<uint32_t> ids;
  for (const CatalogueRow& row : kRows) ids.push_back(row.id);
  return ids;
}

// Reads the insert kinds out of placeholders of the form %position!kind!, the notation of the
// Windows FormatMessage function. Entry 0 of the result describes insert 1. For 0xc000001f, whose
// text has %1!s!, %2!s!, %3!s!, %4!d! and %5!d!, the result is s, s, s, d, d.
bool CatalogueInserts(uint32_t id, std::vector<char>* kinds) {
  // Cleared before the search, so an unknown id leaves an empty list rather than an earlier
  // result.
  kinds->clear();
  for (const CatalogueRow& row : kRows) {
    if (row.id != id) continue;
    const std::string text = row.english;
    // The search resumes one character after the percent sign, not after the whole placeholder.
    // This finds every placeholder, since none has a second percent sign inside it.
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
      // In "%4!d!" at offset 0, `bang` is 2, the kind is at 3 and the closing mark must be at 4.
      size_t bang = text.find('!', at);
      // Skips a percent sign that doesn't start a complete placeholder. The length test comes
      // before the character test so that the index stays inside the text.
      if (bang == std::string::npos || bang + 2 >= text.size() || text[bang + 2] != '!') continue;
      // Takes the digits between the percent sign and the mark, "4" in the example. std::stoul
      // throws when there are none, so a text with this form must have a number there, counted
      // from 1.
      const size_t position = static_cast<size_t>(std::stoul(text.substr(at + 1, bang - at - 1)));
      // Grows to the highest position seen, so placeholders may come in any order. A position the
      // text never names keeps '?': a text with only %3!s! would give ?, ?, s. A repeated position
      // overwrites its earlier kind.
      if (kinds->size() < position) kinds->resize(position, '?');
      (*kinds)[position - 1] = text[bang + 1];
    }
    // True even when the list is empty: 0x4000000c is known but takes no inserts. Callers must use
    // this result, not the list's size, to recognise an unknown id.
    return true;
  }
  return false;
}

}  // namespace flintmark
