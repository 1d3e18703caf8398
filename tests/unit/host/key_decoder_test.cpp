// The key forms of the common terminals, as BIOS key words.
#include "host/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/keyboard.h"

namespace korva::host {
namespace {

using pc::KeyWord;
namespace scan = pc::scan;

// Feeds a KeyDecoder the bytes terminals send and compares the key words it gives back. Two tables
// run through Decode, one for escape sequences and one for plain characters, with expected words
// built by Ext from a scan code alone and by Ch from a character alone. The last test drives a
// decoder by hand, to see what it holds between reads before a Flush.
constexpr uint16_t Ext(uint8_t s) { return KeyWord(0, s); }
// The cast keeps codes above 0x7F positive where char is signed: '\x82' goes in as 130.
constexpr uint16_t Ch(char c) { return KeyWord(static_cast<uint8_t>(c), 0); }

struct KeyCase {
  const char* name;
  std::vector<std::string> reads;  // one Feed each; Flush after the last, as the backend does
  // The expected words in order; an empty list means the input must yield no key at all.
  std::vector<uint16_t> keys;
};

// A new decoder for each case keeps a held ESC or a remembered CR from leaking into the next one.
// Flush comes only after the last read, so {"\x1b", "OP"} is F1, while {"\x1b"} alone becomes
// Escape at the Flush.
std::vector<uint16_t> Decode(const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  for (const std::string& r : reads) decoder.Feed(r);
  decoder.Flush();
  return decoder.TakeKeys();
}

// Near alike forms must stay apart: ESC [ A is Up, but ESC [ [ A is F1. In ESC [ 1 ; 5 A the final
// A picks the key and the 5 is dropped, so the result is Up.
TEST(KeyDecoder, TerminalForms) {
  const std::vector<KeyCase> cases = {
      // xterm, tmux and screen
      {"xterm F1-F4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {Ext(scan::F1), Ext(scan::F2), Ext(scan::F3), Ext(scan::F4)}},
      {"xterm F5-F10",
       {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
       {Ext(scan::F5), Ext(scan::F6), Ext(scan::F7), Ext(scan::F8), Ext(scan::F9), Ext(scan::F10)}},
      {"CSI arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {Ext(scan::Up), Ext(scan::Down), Ext(scan::Right), Ext(scan::Left)}},
      {"SS3 arrows", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, {Ext(scan::Up), Ext(scan::Down), Ext(scan::Right), Ext(scan::Left)}},
      {"Home End CSI", {"\x1b[H\x1b[F"}, {Ext(scan::Home), Ext(scan::End)}},
      {"Home End SS3", {"\x1bOH\x1bOF"}, {Ext(scan::Home), Ext(scan::End)}},
      {"Home End 1~ 4~", {"\x1b[1~\x1b[4~"}, {Ext(scan::Home), Ext(scan::End)}},
      {"Home End 7~ 8~ (rxvt)", {"\x1b[7~\x1b[8~"}, {Ext(scan::Home), Ext(scan::End)}},
      {"PgUp PgDn Ins Del", {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~"},
       {Ext(scan::PgUp), Ext(scan::PgDn), Ext(scan::Ins), Ext(scan::Del)}},
      // VT220 and rxvt
      {"VT220 F1-F4", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~"}, {Ext(scan::F1), Ext(scan::F2), Ext(scan::F3), Ext(scan::F4)}},
      {"rxvt modified", {"\x1b[2$\x1b[11^\x1b[3@"}, {Ext(scan::Ins), Ext(scan::F1), Ext(scan::Del)}},
      // Linux console
      {"Linux console F1-F5", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"},
       {Ext(scan::F1), Ext(scan::F2), Ext(scan::F3), Ext(scan::F4), Ext(scan::F5)}},
      // modifiers are ignored: the plain key
      {"modifiers", {"\x1b[1;5A\x1b[5;5~\x1b[1;2P\x1b[15;2~\x1bO5Q"},
       {Ext(scan::Up), Ext(scan::PgUp), Ext(scan::F1), Ext(scan::F5), Ext(scan::F2)}},
      {"shift tab", {"\x1b[Z"}, {Ext(0x0F)}},
      // a sequence split over reads
      {"split sequence", {"\x1b[1", "5~"}, {Ext(scan::F5)}},
      {"split after ESC", {"\x1b", "OP"}, {Ext(scan::F1)}},
      // unknown and non-key sequences vanish, what follows still counts
      {"unknown F11 then a", {"\x1b[23~a"}, {Ch('a')}},
      {"device reply", {"\x1b[?1;2c"}, {}},
      {"unfinished at flush", {"\x1b[1"}, {}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(Decode(c.reads), c.keys) << c.name;
}

// The Flush treats unfinished input by how far it got: ESC [ comes out as two keys, whereas ESC [
// 1 in the table above yields none. An LF is swallowed only straight after a CR, even across
// reads, so "\n\n" is still two Enters.
TEST(KeyDecoder, PlainKeys) {
  const std::vector<KeyCase> cases = {
      {"lone Escape", {"\x1b"}, {Ch(27)}},
      {"Escape then a key in one read", {"\x1bx"}, {Ch(27), Ch('x')}},
      {"Escape twice", {"\x1b\x1b"}, {Ch(27), Ch(27)}},
      {"ESC [ alone", {"\x1b["}, {Ch(27), Ch('[')}},
      {"ESC O alone", {"\x1bO"}, {Ch(27), Ch('O')}},
      {"Backspace forms", {"\x7f\x08"}, {Ch(8), Ch(8)}},
      {"CR", {"\r"}, {13}},
      {"LF", {"\n"}, {13}},
      {"CR LF is one Enter", {"\r\n\r\n"}, {13, 13}},
      {"two CRs, two LFs", {"\r\r", "x\n\n"}, {13, 13, Ch('x'), 13, 13}},
      {"CR then LF in the next read", {"\r", "\n"}, {13}},
      {"text and controls", {"ab 1\x03\t"}, {Ch('a'), Ch('b'), Ch(' '), Ch('1'), Ch(3), Ch(9)}},
      {"NUL is Ctrl-@", {std::string(1, '\0')}, {Ext(3)}},
      {"UTF-8 to code page 437", {"\xc3\xa9\xe2\x94\x80\xc2\xbd"}, {Ch('\x82'), Ch('\xc4'), Ch('\xab')}},
      {"UTF-8 split over reads", {"\xe2\x94", "\x80"}, {Ch('\xc4')}},
      {"unshowable character dropped", {"\xe2\x82\xac" "a"}, {Ch('a')}},
      {"stray byte passes", {"\xc3" "a"}, {Ch('\xc3'), Ch('a')}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(Decode(c.reads), c.keys) << c.name;
}

TEST(KeyDecoder, HoldsBackOnlyUnfinishedSequences) {
  KeyDecoder decoder;
  // No Flush here: the letter is ready at once, but the ESC may begin a sequence and has to wait.
  decoder.Feed(std::string("a\x1b"));
  EXPECT_EQ(decoder.TakeKeys(), std::vector<uint16_t>{Ch('a')});
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed(std::string("[A"));
  EXPECT_FALSE(decoder.Pending());
  // Only Up is left, since the earlier TakeKeys already removed the letter and the held ESC joined
  // "[A" instead of becoming a key.
  EXPECT_EQ(decoder.TakeKeys(), std::vector<uint16_t>{Ext(scan::Up)});
}

}  // namespace
}  // namespace korva::host
