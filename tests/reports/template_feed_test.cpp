#include "reports/template_feed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reports/template_engine.h"
#include "tests/support/reports/template_fixture.h"

namespace veldra {
namespace {

using testing::ShownLines;
using testing::TemplateFile;

// Collects what the feeder writes.
class Collector : public TemplateFeeder {
 public:
  std::string text;

 protected:
  void WritePiece(std::string& piece) override { text += piece; }
};

class TemplateFeed : public testing::TemplateFixture {
 protected:
  // Drives T.apl as the writers of reports do: its outermost block repeated
  // for the files, or passed over without them.
  std::string Feed(const std::string& tmpl, const std::vector<std::string>& files) {
    WriteTemplate("T.apl", tmpl);
    EXPECT_EQ(Load("T"), 0);
    Collector out;
    TemplateState.BlocksEnabled = true;
    while (out.FeedUntilActive(1)) {
      if (files.empty()) {
        if (!out.SkipBlock(1)) break;
        continue;
      }
      bool more = true;
      for (const std::string& name : files) {
        TemplateState.Item = TemplateFile(name, 1);
        LockTemplateBlocks(true);
        if (!(more = out.FeedUntilEnded(1))) break;
      }
      LockTemplateBlocks(false);
      TemplateBlockAt(1).Active = false;
      if (!more) break;
    }
    return ShownLines(out.text);
  }
};

TEST_F(TemplateFeed, BlocksRepeatPerItemOrArePassedOver) {
  const std::string tmpl = "Head\n@FILEBEGIN\n- @FILENAME\n@END\nTotal @TOTALFILES\n";
  struct {
    std::vector<std::string> files;
    const char* expected;
  } cases[] = {
      {{"A.ZIP", "B.ZIP"}, "Head\n- A.ZIP\n- B.ZIP\nTotal 2\n"},
      // Passed over: nothing of the block is written, no file counted.
      {{}, "Head\nTotal 0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Feed(tmpl, c.files), c.expected) << c.files.size();
    EXPECT_FALSE(TemplateState.CountingOff);
  }
  // Without a block the whole template comes out, its last piece too.
  EXPECT_EQ(Feed("One\nTwo @TOTALFILES\n", {"A.ZIP"}), "One\nTwo 0\n");
}

}  // namespace
}  // namespace veldra
