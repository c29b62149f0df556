/*
 * Turns a numeric language id into its locale letters, packed into one 32-bit number. The ids and
 * letters sit in a constant table that LocaleCode searches by halving, so a new row has to go in
 * at its place by id. Several ids may share the same letters (20, 1044 and 2068 are all "no"), so
 * a code cannot be turned back into one id.
 */
#include "programmers/morrowkit/groups/LocaleCodes.h"

#include <algorithm>
#include <iterator>

namespace morrowkit {

namespace {

struct Locale {
  uint16_t language;
  // The fifth byte holds the literal's closing NUL for four-letter codes and is not packed.
  char letters[5];  // two or four letters; missing ones are zero bytes
};

// Sorted by id. 1043, 3593 and 9225 keep the letters devices expect.
constexpr Locale kLocales[] = {
    {1, "ar"}, {2, "bg"}, {3, "ca"}, {4, "zh"}, {5, "cs"}, {6, "da"}, {7, "de"}, {8, "el"}, {9, "en"},
    {10, "es"}, {11, "fi"}, {12, "fr"}, {13, "he"}, {14, "hu"}, {15, "is"}, {16, "it"}, {17, "ja"}, {18, "ko"},
    {19, "nl"}, {20, "no"}, {21, "pl"}, {22, "pt"}, {24, "ro"}, {25, "ru"}, {26, "hr"}, {27, "sk"}, {28, "sq"},
    {29, "sv"}, {30, "th"}, {31, "tr"}, {32, "ur"}, {33, "id"}, {34, "uk"}, {35, "be"}, {36, "sl"}, {37, "et"},
    {38, "lv"}, {39, "lt"}, {42, "vi"}, {43, "hy"}, {44, "az"}, {45, "eu"}, {47, "mk"}, {54, "af"}, {55, "ka"},
    {56, "fo"}, {57, "hi"}, {62, "ms"}, {63, "kk"}, {65, "sw"}, {67, "uz"}, {68, "tt"}, {69, "bn"}, {70, "pa"},
    {71, "gu"}, {72, "or"}, {73, "ta"}, {74, "te"}, {75, "kn"}, {76, "ml"}, {77, "as"}, {78, "mr"}, {79, "sa"},
    {86, "gl"}, {89, "sd"}, {96, "ks"}, {97, "ne"}, {1025, "arSA"}, {1028, "zhTW"}, {1031, "deDE"},
    {1033, "enUS"}, {1034, "esES"}, {1036, "frFR"}, {1040, "itIT"}, {1042, "koKR"}, {1043, "nlDT"}, {1044, "no"},
    {1046, "ptBR"}, {1053, "svSE"}, {1056, "urPK"}, {1063, "lt"}, {1068, "az"}, {1086, "msMY"}, {1091, "uz"},
    {2049, "arIQ"}, {2052, "zhCN"}, {2055, "deCH"}, {2057, "enGB"}, {2058, "esMX"}, {2060, "frBE"},
    {2064, "itCH"}, {2067, "nlBE"}, {2068, "no"}, {2070, "ptPT"}, {2077, "svFI"}, {2080, "urIN"}, {2087, "lt"},
    {2092, "az"}, {2110, "msBN"}, {2115, "uz"}, {2144, "ksIN"}, {2145, "neIN"}, {3073, "arEG"}, {3076, "zhHK"},
    {3079, "deAT"}, {3081, "enAU"}, {3082, "es"}, {3084, "frCA"}, {3593, "enNL"}, {4097, "arLY"}, {4100, "zhSG"},
    {4103, "deLU"}, {4105, "enCA"}, {4106, "esGT"}, {4108, "frCH"}, {5121, "arDZ"}, {5124, "zhMO"},
    {5127, "deLI"}, {5129, "enNZ"}, {5130, "esCR"}, {5132, "frLU"}, {6145, "arMA"}, {6153, "enIE"},
    {6154, "esPA"}, {6156, "frMC"}, {7169, "arTN"}, {7177, "enZA"}, {7178, "esDO"}, {8193, "arOM"},
    {8201, "enJM"}, {8202, "esVE"}, {9217, "arYE"}, {9225, "enxx"}, {9226, "esCO"}, {10241, "arSY"},
    {10249, "enBZ"}, {10250, "esPE"}, {11265, "arJO"}, {11273, "enTT"}, {11274, "esAR"}, {12289, "arLB"},
    {12297, "enZW"}, {12298, "esEC"}, {13313, "arKW"}, {13321, "enPH"}, {13322, "esCL"}, {14337, "arAE"},
    {14346, "esUY"}, {15361, "arBH"}, {15370, "esPY"}, {16385, "arQA"}, {16394, "esBO"}, {17418, "esSV"},
    {18442, "esHN"}, {19466, "esNI"}, {20490, "esPR"}};

}  // namespace

// Returns 0 for an id that is not in the table. The parameter is wider than the table's ids and is
// compared without narrowing, so a value above 65535 finds nothing instead of matching by its low
// 16 bits.
uint32_t LocaleCode(uint32_t language) {
  auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), language,
                             [](const Locale& l, uint32_t id) { return l.language < id; });
  // The search gives the first row not below the id: 23 lands on the row of 24 and is refused
  // here. An id past the last row gives the end, which must be tested before the row is read.
  if (it == std::end(kLocales) || it->language != language) return 0;
  uint32_t code = 0;
  // The first letter ends up in the highest byte: 1033 "enUS" gives 0x656E5553, and 9 "en" gives
  // 0x656E0000.
  for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint8_t>(it->letters[i]);
  return code;
}

}  // namespace morrowkit
