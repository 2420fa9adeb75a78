/*
 * Builds a key from a name by reading its UTF-8 from left to right. Each stretch of ASCII bytes
 * goes through FoldedAscii. Each other well-formed character is decoded by DecodeOne, lowered by
 * Lower through the kLowerRuns table and encoded again by AppendUtf8. A byte that does not start a
 * well-formed sequence is copied unchanged, one at a time, so every input yields a key and no byte
 * is dropped.
 */
#include "decoder/name_order.h"

#include <algorithm>
#include <cstdint>

namespace orvanel {
namespace {

// Characters from `first` to `last` become their lower case by adding `offset`: all of them
// (stride 1) or every second one, the upper case of a pair (stride 2). A fixed table rather than
// the C library, whose answer depends on the locale the program runs under.
struct LowerRun {
  // Both ends are inclusive; Lower takes the run for granted once c lies between first and last
  // and its stride matches.
  char32_t first;
  char32_t last;
  // Signed, since many runs lower by going down; Lower adds it to the character as a 32-bit int.
  std::int32_t offset;
  // One or two in the table; Lower takes the remainder by it, so it must never be 0.
  std::uint8_t stride;
};

// Made by tools/make_case_table.py from the lower-case mappings of Unicode 14.0.0:
// 1406 characters in 180 runs.
constexpr LowerRun kLowerRuns[] = {
    {0xC0, 0xD6, 32, 1},         {0xD8, 0xDE, 32, 1},         {0x100, 0x12E, 1, 2},
    {0x132, 0x136, 1, 2},        {0x139, 0x147, 1, 2},        {0x14A, 0x176, 1, 2},
    {0x178, 0x178, -121, 1},     {0x179, 0x17D, 1, 2},        {0x181, 0x181, 210, 1},
    {0x182, 0x184, 1, 2},        {0x186, 0x186, 206, 1},      {0x187, 0x187, 1, 1},
    {0x189, 0x18A, 205, 1},      {0x18B, 0x18B, 1, 1},        {0x18E, 0x18E, 79, 1},
    {0x18F, 0x18F, 202, 1},      {0x190, 0x190, 203, 1},      {0x191, 0x191, 1, 1},
    {0x193, 0x193, 205, 1},      {0x194, 0x194, 207, 1},      {0x196, 0x196, 211, 1},
    {0x197, 0x197, 209, 1},      {0x198, 0x198, 1, 1},        {0x19C, 0x19C, 211, 1},
    {0x19D, 0x19D, 213, 1},      {0x19F, 0x19F, 214, 1},      {0x1A0, 0x1A4, 1, 2},
    {0x1A6, 0x1A6, 218, 1},      {0x1A7, 0x1A7, 1, 1},        {0x1A9, 0x1A9, 218, 1},
    {0x1AC, 0x1AC, 1, 1},        {0x1AE, 0x1AE, 218, 1},      {0x1AF, 0x1AF, 1, 1},
    {0x1B1, 0x1B2, 217, 1},      {0x1B3, 0x1B5, 1, 2},        {0x1B7, 0x1B7, 219, 1},
    {0x1B8, 0x1B8, 1, 1},        {0x1BC, 0x1BC, 1, 1},        {0x1C4, 0x1C4, 2, 1},
    {0x1C5, 0x1C5, 1, 1},        {0x1C7, 0x1C7, 2, 1},        {0x1C8, 0x1C8, 1, 1},
    {0x1CA, 0x1CA, 2, 1},        {0x1CB, 0x1DB, 1, 2},        {0x1DE, 0x1EE, 1, 2},
    {0x1F1, 0x1F1, 2, 1},        {0x1F2, 0x1F4, 1, 2},        {0x1F6, 0x1F6, -97, 1},
    {0x1F7, 0x1F7, -56, 1},      {0x1F8, 0x21E, 1, 2},        {0x220, 0x220, -130, 1},
    {0x222, 0x232, 1, 2},        {0x23A, 0x23A, 10795, 1},    {0x23B, 0x23B, 1, 1},
    {0x23D, 0x23D, -163, 1},     {0x23E, 0x23E, 10792, 1},    {0x241, 0x241, 1, 1},
    {0x243, 0x243, -195, 1},     {0x244, 0x244, 69, 1},       {0x245, 0x245, 71, 1},
    {0x246, 0x24E, 1, 2},        {0x370, 0x372, 1, 2},        {0x376, 0x376, 1, 1},
    {0x37F, 0x37F, 116, 1},      {0x386, 0x386, 38, 1},       {0x388, 0x38A, 37, 1},
    {0x38C, 0x38C, 64, 1},       {0x38E, 0x38F, 63, 1},       {0x391, 0x3A1, 32, 1},
    {0x3A3, 0x3AB, 32, 1},       {0x3CF, 0x3CF, 8, 1},        {0x3D8, 0x3EE, 1, 2},
    {0x3F4, 0x3F4, -60, 1},      {0x3F7, 0x3F7, 1, 1},        {0x3F9, 0x3F9, -7, 1},
    {0x3FA, 0x3FA, 1, 1},        {0x3FD, 0x3FF, -130, 1},     {0x400, 0x40F, 80, 1},
    {0x410, 0x42F, 32, 1},       {0x460, 0x480, 1, 2},        {0x48A, 0x4BE, 1, 2},
    {0x4C0, 0x4C0, 15, 1},       {0x4C1, 0x4CD, 1, 2},        {0x4D0, 0x52E, 1, 2},
    {0x531, 0x556, 48, 1},       {0x10A0, 0x10C5, 7264, 1},   {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},   {0x13A0, 0x13EF, 38864, 1},  {0x13F0, 0x13F5, 8, 1},
    {0x1C90, 0x1CBA, -3008, 1},  {0x1CBD, 0x1CBF, -3008, 1},  {0x1E00, 0x1E94, 1, 2},
    {0x1E9E, 0x1E9E, -7615, 1},  {0x1EA0, 0x1EFE, 1, 2},      {0x1F08, 0x1F0F, -8, 1},
    {0x1F18, 0x1F1D, -8, 1},     {0x1F28, 0x1F2F, -8, 1},     {0x1F38, 0x1F3F, -8, 1},
    {0x1F48, 0x1F4D, -8, 1},     {0x1F59, 0x1F5F, -8, 2},     {0x1F68, 0x1F6F, -8, 1},
    {0x1F88, 0x1F8F, -8, 1},     {0x1F98, 0x1F9F, -8, 1},     {0x1FA8, 0x1FAF, -8, 1},
    {0x1FB8, 0x1FB9, -8, 1},     {0x1FBA, 0x1FBB, -74, 1},    {0x1FBC, 0x1FBC, -9, 1},
    {0x1FC8, 0x1FCB, -86, 1},    {0x1FCC, 0x1FCC, -9, 1},     {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},   {0x1FE8, 0x1FE9, -8, 1},     {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1},     {0x1FF8, 0x1FF9, -128, 1},   {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},     {0x2126, 0x2126, -7517, 1},  {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},  {0x2132, 0x2132, 28, 1},     {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 26, 1},     {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},      {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, -10815, 1},
    {0x2C80, 0x2CE2, 1, 2},      {0x2CEB, 0x2CED, 1, 2},      {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2},      {0xA680, 0xA69A, 1, 2},      {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2},      {0xA779, 0xA77B, 1, 2},      {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},      {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2},      {0xA796, 0xA7A8, 1, 2},      {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},    {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1},    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2},      {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 1, 2},
    {0xA7F5, 0xA7F5, 1, 1},      {0xFF21, 0xFF3A, 32, 1},     {0x10400, 0x10427, 40, 1},
    {0x104B0, 0x104D3, 40, 1},   {0x10570, 0x1057A, 39, 1},   {0x1057C, 0x1058A, 39, 1},
    {0x1058C, 0x10592, 39, 1},   {0x10594, 0x10595, 39, 1},   {0x10C80, 0x10CB2, 64, 1},
    {0x118A0, 0x118BF, 32, 1},   {0x16E40, 0x16E5F, 32, 1},   {0x1E900, 0x1E921, 34, 1},
};

// ASCII is handled without the table. For other characters, upper_bound finds the first run that
// starts after c, and the run before it is the last one that starts at or before c. This needs
// kLowerRuns sorted by first with runs that do not overlap. For example, with first 0x100, last
// 0x12E, offset 1 and stride 2, 0x102 gives 0x103, while 0x101 is an odd step from first and stays
// as it is.
char32_t Lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  const auto* run =
      std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                       [](char32_t value, const LowerRun& r) { return value < r.first; });
  // c lies below the first run's start, so no run holds it.
  if (run == std::begin(kLowerRuns)) return c;
  --run;
  // Past the run's end, or off its stride (stride 1 always passes), c has no lower case here and
  // is returned unchanged.
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->offset);
}

// The character whose UTF-8 sequence starts `text`, and the sequence's length; length 0 when the
// bytes there are not UTF-8 (overlong, a surrogate, past U+10FFFF, or cut off).
std::pair<char32_t, std::size_t> DecodeOne(std::string_view text) {
  // text must not be empty, because byte(0) is read without a check; the only caller passes a
  // non-empty rest of the name.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // The length of the sequence, the bits its first byte carries and the smallest character that
  // needs that many bytes.
  struct Form {
    unsigned char firstLead, lastLead, bits;
    std::size_t length;
    char32_t smallest;
  };
  // Leads 0x80..0xC1 and 0xF5..0xFF match no form: these are continuation bytes, or leads that
  // could only start overlong or too-large sequences.
  static constexpr Form kForms[] = {
      {0xC2, 0xDF, 0x1F, 2, 0x80}, {0xE0, 0xEF, 0x0F, 3, 0x800}, {0xF0, 0xF4, 0x07, 4, 0x10000}};
  const auto* form = std::find_if(std::begin(kForms), std::end(kForms), [&](const Form& f) {
    return lead >= f.firstLead && lead <= f.lastLead;
  });
  if (form == std::end(kForms)) return {0, 0};
  const std::size_t length = form->length;
  char32_t c = lead & form->bits;
  // Checked before any byte past the first is read, so a sequence cut off at the end of text is
  // rejected instead of being read beyond it.
  if (text.size() < length) return {0, 0};
  // For example, C3 A9 gives 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9, with length 2.
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return {0, 0};
    c = (c << 6) | (byte(i) & 0x3Fu);
  }
  // Only the three-byte form can reach the surrogates, and only 0xF4 leads can pass 0x10FFFF. E0
  // 80 80 decodes to 0 and fails the smallest test as overlong.
  if (c < form->smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

// Inverse of DecodeOne for c up to 0x10FFFF. For example, 0xE9 needs 2 bytes: 0xC3 (0xC0 | 0xE9 >>
// 6), then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  const std::size_t length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out.push_back(static_cast<char>(kLeadMarks[length] | (c >> (6 * (length - 1)))));
  // Emits continuation bytes from the highest six bits down; i-- > 0 gives i the values length-2
  // down to 0 without an unsigned wrap in the body.
  for (std::size_t i = length - 1; i-- > 0;)
    out.push_back(static_cast<char>(0x80u | ((c >> (6 * i)) & 0x3Fu)));
}

}  // namespace

// Appends to key without clearing it first. Lowering can change how many bytes a character takes,
// so the key need not grow by exactly name's size.
void AppendCaseFoldedKey(std::string& key, std::string_view name) {
  while (!name.empty()) {
    // Most names are ASCII: a stretch of it needs no decoding.
    std::size_t ascii = 0;
    while (ascii < name.size() && static_cast<unsigned char>(name[ascii]) < 0x80)
      ++ascii;
    if (ascii > 0) {
      const std::size_t at = key.size();
      key.append(name.substr(0, ascii));
      for (std::size_t i = at; i < key.size(); ++i)
        key[i] = FoldedAscii(key[i]);
      name.remove_prefix(ascii);
      continue;
    }
    // Reached only with name non-empty and its first byte at least 0x80.
    const auto [c, length] = DecodeOne(name);
    // Not UTF-8: the byte is kept as it is and decoding resumes at the next byte, so each byte of
    // a broken sequence is copied on its own.
    if (length == 0) {
      key.push_back(name.front());
      name.remove_prefix(1);
    } else {
      AppendUtf8(key, Lower(c));
      name.remove_prefix(length);
    }
  }
}

// The reserve fits when lowering keeps every character's byte length; otherwise the string simply
// grows past it.
std::string CaseFoldedKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  AppendCaseFoldedKey(key, name);
  return key;
}

}  // namespace orvanel
