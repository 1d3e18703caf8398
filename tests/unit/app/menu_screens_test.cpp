// The menu screens, as the bytes a caller receives.
#include "app/menu_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/igm_list.h"
#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

using test::Esc;

// Compares the menu page and its prompt, byte for byte, with text put together from the colour,
// title, entry and prompt pieces below. Load writes the list files, lets IgmList bring them up to
// date and throws away what was sent so far. Menu then shows a page followed by its prompt and
// returns the bytes; each further call moves to the next page and comes round to the first again.
// A colour is sent only when it changes, so the expected text depends on the last colour of the
// piece before.
const std::string kGreen = Esc("[0;32m");
const std::string kLightGreen = Esc("[1;32m");
const std::string kWhite = Esc("[1;37m");
const std::string kRed = Esc("[0;31m");
const std::string kBrown = Esc("[0;33m");

const std::string kTitle =
    "\x0C\r\n" + kWhite + "  KORVA 2.02, Many Other Places...\r\n" + kLightGreen +
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n";

// Entry i, its name sent as `shown` (after its own colour codes took effect).
std::string Entry(int i, const std::string& shown) {
  // `i` is the number on the page, not in the whole list: the tenth IGM is entry 1 of the second
  // page. `shown` brings its own colour code, or none if the name stays green.
  return kGreen + "  <" + kLightGreen + std::to_string(i) + kGreen + "> " + shown + "\r\n";
}
std::string White(int i) { return Entry(i, kWhite + "IGM " + std::to_string(i)); }
// Ends in green, so a prompt that follows it is built with greenBefore true.
const std::string kMore = "  " + kGreen + "<" + kRed + "M" + kGreen + "> More Places\r\n";
// `greenBefore`: the last colour sent was green already, so it is not sent again.
std::string Prompt(int count, bool greenBefore, const std::string& name = "Bob") {
  // After the title (light green) or a white name the green code must be sent; after kMore or an
  // uncoloured name it must not. A count of 0 reads "1 - 0".
  return "  " + (greenBefore ? "" : kGreen) + "<" + kBrown + "I" + kGreen +
         "> IGM Information \r\n\r\nWhere would you like to go, " + name + "? <" + kLightGreen +
         "1 - " + std::to_string(count) + kGreen + "> [" + kLightGreen + "Q" + kGreen + "]  ";
}

class MenuScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.MakeLordAndProgramDirs();
    // There is no Launch in this fixture to build the names, so the three the list uses are set by
    // hand.
    names.igmListDat = "C:\\LORD\\3RDPARTY.DAT";
    names.igmListTmp = "C:\\LORD\\3RDPARTY.TMP";
    names.igmListKrv = "C:\\KORVA\\3RDPARTY.KRV";
    door.UseCaller();
    door.state.dropFile.playerName = "Bob";
  }

  // The list of these IGM names, brought up to date as at the start of a run.
  void Load(const std::vector<std::string>& igmNames) {
    std::ofstream(root / "LORD" / "3RDPARTY.DAT", std::ios::binary)
        << "CALL C:\\KORVA\\KORVA.BAT * C:\\LORD\\\r\n`2KORVA\r\n";
    std::ofstream krv(root / "KORVA" / "3RDPARTY.KRV", std::ios::binary);
    // An IGM takes two lines, the command and then the name.
    for (const std::string& name : igmNames) krv << "IGM.EXE *\r\n" << name << "\r\n";
    // Closed before the update reads the file; until then part of the text may still sit in the
    // stream's buffer.
    krv.close();
    // The 7 proves that UpdateIgmList returned instead of ending the run.
    ASSERT_EQ(door.Run([&] {
      list.UpdateIgmList();
      door.program.Halt(7);
    }), 7);
    door.TakeSent();
  }
  static std::vector<std::string> Igms(int n) {
    std::vector<std::string> igmNames;
    for (int i = 1; i <= n; ++i) igmNames.push_back("`%IGM " + std::to_string(i));
    return igmNames;
  }
  // The page comes first because the prompt's range is the number of entries on the page just
  // shown. Taking the sent bytes leaves nothing behind for the next call.
  std::string Menu() {
    screens.ShowMenuPage();
    screens.ShowPrompt();
    return door.TakeSent();
  }

  // Keep this order: `root` refers into `door`, and the screens are built on the list, which needs
  // the kit, settings and names.
  test::DoorRig door;
  const std::filesystem::path& root = door.dir.path;
  Settings settings;
  FileNames names;
  IgmList list{door.kit, settings, names};
  MenuScreens screens{door.kit, list};
};

TEST_F(MenuScreensTest, EmptyListShowsTitleRuleAndRangeOneToZero) {
  Load({});
  EXPECT_EQ(Menu(), kTitle + Prompt(0, false));
}

TEST_F(MenuScreensTest, ThreeIgms) {
  Load(Igms(3));
  const std::string page = kTitle + White(1) + White(2) + White(3) + Prompt(3, false);
  EXPECT_EQ(Menu(), page);
  EXPECT_EQ(Menu(), page);  // the same page each time
}

TEST_F(MenuScreensTest, NineIgmsFitOnePage) {
  Load(Igms(9));
  std::string page = kTitle;
  for (int i = 1; i <= 9; ++i) page += White(i);
  // Nine entries use up the digits 1 to 9 and still need no "More Places" line; that starts with
  // the tenth.
  page += Prompt(9, false);
  EXPECT_EQ(Menu(), page);
  EXPECT_EQ(Menu(), page);
}

TEST_F(MenuScreensTest, TenIgmsOfferMorePlacesOnBothPages) {
  Load(Igms(10));
  std::string first = kTitle;
  for (int i = 1; i <= 9; ++i) first += White(i);
  first += kMore + Prompt(9, true);
  EXPECT_EQ(Menu(), first);
  // The second page holds just IGM 10, numbered 1 again, so its range is "1 - 1". The third call
  // is back on the first page.
  EXPECT_EQ(Menu(), kTitle + Entry(1, kWhite + "IGM 10") + kMore + Prompt(1, true));
  EXPECT_EQ(Menu(), first);
}

TEST_F(MenuScreensTest, ColouredNamesTakeEffectAndEachLineStartsGreen) {
  door.state.dropFile.playerName = "`4Bob";
  Load({"`4Red Dragon", "`bPlain"});  // `b: a name line without colour
  // "Plain" is sent without a colour, leaving green active, hence greenBefore is true. The
  // player's name turns the text red, so green has to be sent again after it.
  EXPECT_EQ(Menu(), kTitle + Entry(1, kRed + "Red Dragon") + Entry(2, "Plain") +
                        Prompt(2, true, kRed + "Bob" + kGreen));
}

TEST_F(MenuScreensTest, MissingListGivesAnEmptyPage) {
  Load(Igms(3));
  // Removed after the list was brought up to date, so the empty page shows that the file is read
  // when a page is drawn.
  std::filesystem::remove(root / "KORVA" / "3RDPARTY.KRV");
  EXPECT_EQ(Menu(), kTitle + Prompt(0, false));
  EXPECT_EQ(list.pageCount, 0);
}

// A page opens the list once, and another node's change of it between two pages shows on the
// next one: nothing of the list is kept from one page to the next.
TEST_F(MenuScreensTest, EachPageLooksAtTheListOnceAndSeesAChangeAtTheNext) {
  const std::filesystem::path krv = root / "KORVA" / "3RDPARTY.KRV";
  const std::filesystem::path aside = root / "KORVA" / "ASIDE";
  const std::string three = kTitle + White(1) + White(2) + White(3) + Prompt(3, false);
  const std::string empty = kTitle + Prompt(0, false);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string page;
  };
  // The same text that Load writes for Igms(3), so a recreated list must give the same page.
  std::string igms;
  for (int i = 1; i <= 3; ++i) igms += "IGM.EXE *\r\n`%IGM " + std::to_string(i) + "\r\n";
  // The order matters, as each change starts from the state the one before it left: "created"
  // needs the file gone, and "renamed back" needs ASIDE to exist.
  const std::vector<Case> cases = {
      {"removed", [&] { std::filesystem::remove(krv); }, empty},
      {"created", [&] { std::ofstream(krv, std::ios::binary) << igms; }, three},
      {"renamed away", [&] { std::filesystem::rename(krv, aside); }, empty},
      {"renamed back", [&] { std::filesystem::rename(aside, krv); }, three},
  };
  Load(Igms(3));
  door.faulty.keepLog = true;
  EXPECT_EQ(Menu(), three);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Cleared after the change and before the menu, so the opens counted below belong to one page
    // and its prompt together.
    door.faulty.log.clear();
    EXPECT_EQ(Menu(), c.page);
    const auto& log = door.faulty.log;
    const auto opens = std::count_if(log.begin(), log.end(), [](const auto& call) {
      return call.op == test::FaultyFiles::Op::kOpen && call.path.ends_with("3RDPARTY.KRV");
    });
    EXPECT_EQ(opens, 1);
  }
}

TEST_F(MenuScreensTest, RipSceneIsOneContinuousStream) {
  // No list is loaded, as the scene is fixed text. The literals below join without line breaks, so
  // a CR LF sent between the commands would fail the comparison.
  screens.SendRipMenu();
  EXPECT_EQ(door.TakeSent(),
            "\x0C"
            "!|1K|*|w0010271610|S010F|B0U0OGY1S|S0805|B141SHS2G|BGY0WHS1S|S080D"
            "!|B0000HS0O|BGY0OHS0W|B000O0U2G|B0U1S142G"
            "!|1B00000201DW0301000F080700060F07000000|Y01000200"
            "!|1U002O0K341D00<>1<>1|1U0U2W1E3C1E00<>2<>2|1U003C0K3S1F00<>3<>3"
            "!|1U0U3K1E401G00<>4<>4|1U00400K4G1H00<>5<>5|1U0U481E4O1I00<>6<>6"
            "!|1U004O0K541J00<>7<>7|1U0U4W1E5C1K00<>8<>8|1U005C0K5S1L00<>9<>9"
            "!|1U00680K6O2920<>Q<>Q|1U006W0K7C2500<>M<>M|1U007K0K802100<>I<>I|c04"
            "!|W00|Y04000500|@1O0GKORVA, Many other places...|w080C271610|#|#|#");
}

}  // namespace
}  // namespace korva::app
