// The message-base setting: its one-line text and its edit window, driven by
// scripted keys.
#include "setup/msgbase_form.h"

#include <cstring>

#include "datafiles/fileecho_rec.h"
#include "tests/support/setup/setup_fixture.h"
#include "tests/support/datafiles/records.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::shots;
using K = MsgBaseKind;

// Checks the one-line text of a message-base setting and the window that edits it. The text is
// tested from a table without a screen; the window tests go through Edit, which queues the keys,
// lets EditMessageBase change a copy of the given Value and returns that copy for comparison.
// Shots are read at fixed rows: the format on 10, the location on 11 and the echo tag on 12. The
// highest board number depends on the BBS type in the header of FILEAREA.VDR, so that file has to
// be written before the window opens.
std::uint8_t T(K k) { return static_cast<std::uint8_t>(k); }

TEST(MessageBaseLine, TextOfEachTypeAndItsMissingValue) {
  // Too long for either width. The expected lines keep width minus 9 characters of it, whatever
  // the label: 40 - 9 = 31 for Squish and 20 - 9 = 11 for JAM. A path of 32 characters stays
  // whole, because with the 8 of "Squish, " it fills the 40 exactly.
  const std::string path70(70, 'p');
  struct Case {
    std::uint8_t type;
    const char* tag;
    std::string path;
    std::uint16_t board;
    std::uint8_t width;
    // No value differs from an empty line: the Null kind has no text at all, while a known kind
    // without its tag or board gives "".
    std::optional<std::string> line;
  } cases[] = {
      {T(K::Hudson), "", "", 12, 40, "Hudson, 12"},
      {T(K::Hudson), "", "", 0, 40, ""},  // "None"
      {T(K::Pkt), "FIDONEWS", "", 0, 40, "EchoTag, FIDONEWS"},
      {T(K::Pkt), "", "", 0, 40, ""},
      {T(K::Msg), "", "/fido/msg/", 0, 40, "*.MSG, /fido/msg/"},
      {T(K::EzyCom), "", "", 1500, 40, "EzyCom, 1500"},
      {T(K::EzyCom), "", "", 0, 40, ""},
      {T(K::Squish), "", "/fido/sq/area", 0, 40, "Squish, /fido/sq/area"},
      {T(K::Squish), "", path70, 0, 40, "Squish, " + std::string(31, 'p')},
      {T(K::Squish), "", std::string(32, 'p'), 0, 40, "Squish, " + std::string(32, 'p')},
      {T(K::Jam), "", path70, 0, 20, "JAM, " + std::string(11, 'p')},
      {T(K::PCBoard), "", "/pcb/main", 0, 40, "PCBoard, /pcb/main"},
      {T(K::GoldBase), "", "", 7, 40, "GoldBase, 7"},
      {T(K::Internet), "", "list@example.org", 0, 40, "Internet, list@example.org"},
      {T(K::Netmail), "", "", 0, 40, "Netmail folder"},
      {T(K::WildCat), "X", "/x", 3, 40, "WildCat (not supported)"},
      {T(K::Null), "X", "/x", 3, 40, std::nullopt},
      {42, "", "", 0, 40, "Invalid message base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.path);
    EXPECT_EQ(MessageBaseLine(c.type, c.tag, c.path, c.board, c.width), c.line);
  }
}

class EditMsgBase : public testing::SetupScreenTest {
 protected:
  struct Value {
    std::uint8_t type = 0;
    std::string tag, path;
    std::uint16_t board = 0;
  };
  // The Value comes in by copy, so the caller's start value stays as it was and can serve several
  // cases. The netmail and none flags decide which entries the format list offers, and Choose
  // counts on the order with both present.
  Value Edit(Value v, const std::string& keys, bool netmail = true, bool none = true, bool compact = false) {
    Keys(keys);
    EditMessageBase(v.type, v.tag, v.path, v.board, netmail, none, compact, 0);
    return v;
  }
  // Picks choice n (from 1) of the format list.
  static std::string Choose(int n) {
    // Home makes the count independent of the stored format, on which the list may open; choice 1
    // then needs no Down.
    std::string keys = kEnter + kHome;
    for (int i = 1; i < n; ++i) keys += kDown;
    return keys + kEnter;
  }
  // The format row of the window.
  static std::string FormatRow(const testing::Shot& s) { return s.Row(10).substr(15, 10); }
  static std::string LocationRow(const testing::Shot& s) { return s.Row(11).substr(5, 70); }

  void WriteFileAreaHeader(std::uint8_t bbsType) {
    FileAreaHeader h;
    // Clears the whole header, so that the BBS type is the one field with a value.
    ZeroRecord(h);
    h.BBSType = bbsType;
    testing::WriteFile(dir.file("FILEAREA.VDR"), testing::Bytes(h));
  }
};

TEST_F(EditMsgBase, NoneIsStoredAsHudsonBoardZeroAndShownEmpty) {
  // All four fields start filled, so the test can tell that choosing None clears the tag, path and
  // board too and does not merely change the type.
  Value v{T(K::Squish), "AREA", "/fido/squish/area", 9};
  // "None" is the last choice when Netmail and None are both offered.
  const Value got = Edit(v, Choose(11) + kF1 + kEsc);
  EXPECT_EQ(got.type, T(K::Hudson));
  EXPECT_EQ(got.tag, "");
  EXPECT_EQ(got.path, "");
  EXPECT_EQ(got.board, 0);
  EXPECT_EQ(MessageBaseLine(got.type, got.tag, got.path, got.board, 40), "");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(FormatRow(shots[0]), "None      ");
  EXPECT_EQ(LocationRow(shots[0]), std::string(70, ' ')) << "no label and no field for None";
}

// Shows how a stored byte is matched to a list entry. Hudson is the fallback both for an unknown
// number such as 77 and for a known kind whose entry is switched off by the flags. The format is
// compared over 10 columns, which is why WildCat appears here as "WildCat (n".
TEST_F(EditMsgBase, StoredTypesShowAsTheirChoice) {
  struct Case {
    std::uint8_t type;
    bool netmail, none;
    const char* shown;
    const char* label;
  } cases[] = {
      {T(K::Null), true, true, "None", ""},
      {T(K::Netmail), true, true, "Netmail", ""},
      {T(K::WildCat), true, true, "WildCat (n", ""},
      {T(K::Jam), true, true, "JAM", "Name"},
      {T(K::Hudson), true, true, "Hudson", "Board"},
      {77, true, true, "Hudson", "Board"},
      // A kind the list does not offer shows as Hudson.
      {T(K::Netmail), false, true, "Hudson", "Board"},
      {T(K::Null), true, false, "Hudson", "Board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type));
    shots.clear();
    Edit(Value{c.type, "", "", 0}, kF1 + kEsc, c.netmail, c.none);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(FormatRow(shots[0]), PadRight(c.shown, 10, ' '));
    EXPECT_EQ(shots[0].Row(11).substr(5, 8), PadRight(c.label, 8, ' '));
  }
}

// Nothing posts to WildCat, and the form keeps a stored one as it is.
TEST_F(EditMsgBase, AStoredWildCatShowsAsNotSupportedAndStays) {
  const Value got = Edit(Value{T(K::WildCat), "TAG", "/wc/base", 3}, kF1 + kEsc);
  EXPECT_EQ(got.type, T(K::WildCat));
  EXPECT_EQ(got.tag, "TAG");
  EXPECT_EQ(got.path, "/wc/base");
  EXPECT_EQ(got.board, 3);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].Row(10).substr(15, 23), "WildCat (not supported)");
}

// Down moves from the format row to the location and Enter opens the board field. With BBS type 12
// the maximum is 1536: 1537 is refused, the field then holds 1536, and the second Enter accepts
// it. With type 4 the same happens at 1024, so 1500 ends as 1024. GoldBase boards follow the same
// limits as EzyCom boards.
TEST_F(EditMsgBase, EzyComBoardsAbove1024OnlyForBbsType12) {
  struct Case {
    std::uint8_t bbsType;
    std::string keys;
    std::uint16_t board;
  } cases[] = {
      {12, kDown + kEnter + "1500" + kEnter + kEsc, 1500},
      {12, kDown + kEnter + "1537" + kEnter + kEnter + kEsc, 1536},
      // Refused: the field offers its maximum and is edited again.
      {4, kDown + kEnter + "1500" + kEnter + kEnter + kEsc, 1024},
      {4, kDown + kEnter + "1024" + kEnter + kEsc, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bbsType) + " " + c.keys);
    WriteFileAreaHeader(c.bbsType);
    for (K kind : {K::EzyCom, K::GoldBase}) {
      const Value got = Edit(Value{T(kind), "", "", 0}, c.keys);
      EXPECT_EQ(got.type, T(kind));
      EXPECT_EQ(got.board, c.board);
    }
  }
  EXPECT_FALSE(FileAreaListOpen) << "the list is not left open by the look at its header";
}

TEST_F(EditMsgBase, NetmailDirectoriesAreRefusedForMsgAreas) {
  const std::string echo = dir.file("echo") + "/";
  ASSERT_EQ(std::system(("mkdir -p " + echo + " " + dir.file("netmail")).c_str()), 0);
  // The area's path ends with a slash and this one does not, so the refusal works only if the
  // comparison ignores trailing slashes.
  veldra::Setup.NetmailPath.assign(dir.file("netmail"));  // without the trailing "/"
  veldra::Setup.NetmailOutPath.assign(dir.file("out") + "/");
  // Esc with the netmail folder: the box, and the cursor back on the path.
  const std::string keys = kEsc + kF1 + kEnter + kEnter + echo + kEnter + kEsc;
  const Value got = Edit(Value{T(K::Msg), "", dir.file("netmail") + "/", 0}, keys);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("This message base type must be an echomail area"));
  EXPECT_TRUE(shots[0].Shows("Netmail directories can not be entered"));
  EXPECT_EQ(got.type, T(K::Msg));
  EXPECT_EQ(got.path, echo);

  // The netmail-out folder likewise, however many slashes end it; a Squish
  // name of that path is fine.
  for (const std::string& written : {dir.file("out"), dir.file("out") + "//"}) {
    shots.clear();
    Edit(Value{T(K::Msg), "", written, 0}, kEsc + kF1 + kEnter + kEnter + echo + kEnter + kEsc);
    EXPECT_EQ(shots.size(), 1u) << written;
  }
  // One Esc is enough here: no box holds the window open and the path comes back unchanged.
  EXPECT_EQ(Edit(Value{T(K::Squish), "", dir.file("out"), 0}, kEsc).path, dir.file("out"));
}

TEST_F(EditMsgBase, EachFormatStoresItsOwnField) {
  // Each field has a value that no case types, so a format that wrote into another format's field
  // would be noticed. Choosing JAM, for example, replaces only the path and leaves OLDTAG and
  // board 7 in place.
  const Value start{T(K::Hudson), "OLDTAG", "/old/path", 7};
  struct Case {
    const char* name;
    int choice;          // in the list with Netmail and None
    std::string typed;   // into the location field ("" types nothing)
    std::string echoTag; // into the Squish echo tag row
    Value want;
  } cases[] = {
      {"Hudson board", 1, "99", "", {T(K::Hudson), "OLDTAG", "/old/path", 99}},
      {"Pkt tag in upper case", 2, "fido.news", "", {T(K::Pkt), "FIDO.NEWS", "/old/path", 7}},
      {"Squish name and tag", 5, "/base/Area", "net_dev", {T(K::Squish), "NET_DEV", "/base/Area", 7}},
      {"JAM name keeps case", 6, "/jam/Base", "", {T(K::Jam), "OLDTAG", "/jam/Base", 7}},
      {"PCBoard name", 7, "/pcb/conf", "", {T(K::PCBoard), "OLDTAG", "/pcb/conf", 7}},
      {"Internet address, any character", 9, "list server@x.org", "",
       {T(K::Internet), "OLDTAG", "list server@x.org", 7}},
      {"Netmail", 10, "", "", {T(K::Netmail), "OLDTAG", "/old/path", 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string keys = Choose(c.choice);
    // After the choice the cursor is still on the format row, so one Down reaches the location and
    // the next one the echo tag. Typing replaces the old content: 99 over board 7 gives 99.
    if (!c.typed.empty()) keys += kDown + kEnter + c.typed + kEnter;
    if (!c.echoTag.empty()) keys += kDown + kEnter + c.echoTag + kEnter;
    const Value got = Edit(start, keys + kEsc);
    EXPECT_EQ(got.type, c.want.type);
    EXPECT_EQ(got.tag, c.want.tag);
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.board, c.want.board);
  }
}

TEST_F(EditMsgBase, CompactFormHasNoEchoTagRow) {
  Edit(Value{T(K::Squish), "TAG", "/sq/a", 0}, kF1 + kEsc, true, true, true);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].Row(12)[3], '\xC0') << "the bottom frame is one row higher";
  EXPECT_EQ(shots[0].Row(12).find("Echo tag"), std::string::npos);
  shots.clear();
  Edit(Value{T(K::Squish), "TAG", "/sq/a", 0}, kF1 + kEsc);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].Row(12).substr(5, 13), "Echo tag  TAG");
  EXPECT_EQ(shots[0].Row(13)[3], '\xC0');
}

TEST_F(EditMsgBase, MessageBaseTextWritesPaddedOrNothing) {
  FillScreen('.', 7);
  MessageBaseText(T(K::Pkt), "TAG", "", 0, 5, 3, 0x1F, 20);
  // Reads 21 cells for a width of 20: the 12 characters of the text, 8 blanks of padding, and one
  // dot of the background that has to survive.
  EXPECT_EQ(ScreenRowText(3, 5, 25), "EchoTag, TAG        .");
  EXPECT_EQ(AttrAt(20, 3), 0x1F);
  MessageBaseText(T(K::Null), "TAG", "", 0, 5, 4, 0x1F, 20);
  EXPECT_EQ(ScreenRowText(4, 5, 24), std::string(20, '.'));
}

}  // namespace
}  // namespace veldra
