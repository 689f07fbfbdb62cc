// The reader's file services on the real file system: reads up to a limit
// and removals that keep a file put in the place of the one that was read.
#include "platform/reader_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

class ReaderSystemTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  platform::ReaderSystem& reader_ = platform::RealReaderSystem();
  const testing_support::TemporaryFolder temporary_;
  const fs::path folder_ = temporary_.Path();
};

TEST_F(ReaderSystemTest, ReadsUpToTheLimitAndNoFurther) {
  const std::string path = Write("a.json", "0123456789");
  const auto whole = reader_.ReadSharedUpTo(path, 10);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->tooLarge);
  EXPECT_EQ(whole->bytes, "0123456789");
  const auto over = reader_.ReadSharedUpTo(path, 9);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->tooLarge);
  EXPECT_EQ(over->bytes, "");
  EXPECT_EQ(over->identity, whole->identity);
  EXPECT_FALSE(reader_.ReadSharedUpTo((folder_ / "missing.json").string(), 10));
  fs::create_directories(folder_ / "x.json");
  EXPECT_THROW(reader_.ReadSharedUpTo((folder_ / "x.json").string(), 10), platform::Failure);
}

TEST_F(ReaderSystemTest, RemovalKeepsAFileMovedIntoItsPlace) {
  const std::string path = Write("a.json", "old");
  const auto read = reader_.ReadSharedUpTo(path, 100);
  ASSERT_TRUE(read);

  // A hook run replaces the file by a move, as it does with every update.
  const std::string replacement = Write("a.json.1.tmp", "new");
  fs::rename(replacement, path);
  EXPECT_EQ(reader_.RemoveIfSame(path, read->identity), platform::Removal::Replaced);
  EXPECT_EQ(reader_.ReadShared(path), "new");

  const auto again = reader_.ReadSharedUpTo(path, 100);
  ASSERT_TRUE(again);
  EXPECT_EQ(reader_.RemoveIfSame(path, again->identity), platform::Removal::Removed);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(reader_.RemoveIfSame(path, again->identity), platform::Removal::Gone);
  // Nothing of the removals is left beside it.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(ReaderSystemTest, ReadGivesTheTimeOfTheFileItOpened) {
  const std::string path = Write("a.json", "x");
  const auto read = reader_.ReadSharedUpTo(path, 0);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->tooLarge);
  EXPECT_EQ(read->modified, reader_.ModifiedTime(path));
  EXPECT_NE(read->modified, 0);
}

// The three looks at an entry itself (its type, its facts, and the last
// entry on the way to a socket) tell the same of every kind of entry.
TEST_F(ReaderSystemTest, EveryLookAtAnEntryTellsTheSame) {
  const std::string file = Write("a.json", "x");
  fs::create_directories(folder_ / "sessions");
  struct Case {
    const char* name;
    std::string path;
    std::optional<platform::EntryType> type;
    std::optional<platform::EntryKind> kind;
    platform::NodeKind node;
  };
  const Case kCases[] = {
      {"a file", file, platform::EntryType::File, platform::EntryKind::File,
       platform::NodeKind::Other},
      {"a folder", (folder_ / "sessions").string(), platform::EntryType::Folder,
       platform::EntryKind::Folder, platform::NodeKind::Folder},
      {"nothing there", (folder_ / "missing").string(), std::nullopt, std::nullopt,
       platform::NodeKind::Missing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader_.EntryTypeNoFollow(c.path), c.type);
    const auto facts = reader_.LookAt(c.path);
    EXPECT_EQ(facts ? std::optional(facts->kind) : std::nullopt, c.kind);
    const platform::SocketFacts socket = reader_.InspectSocket(c.path);
    if (!socket.told) continue;  // where sockets are not inspected (Windows)
    ASSERT_FALSE(socket.entries.empty());
    EXPECT_EQ(socket.entries.back().kind, c.node);
  }
}

TEST_F(ReaderSystemTest, TellsALinkFromWhatItNames) {
  const std::string file = Write("a.json", "x");
  fs::create_directories(folder_ / "sessions");
  EXPECT_EQ(reader_.EntryTypeNoFollow(file), platform::EntryType::File);
  EXPECT_EQ(reader_.EntryTypeNoFollow((folder_ / "sessions").string()),
            platform::EntryType::Folder);
  EXPECT_EQ(reader_.EntryTypeNoFollow((folder_ / "missing").string()), std::nullopt);
  std::error_code error;
  fs::create_directory_symlink(folder_ / "sessions", folder_ / "linked", error);
  if (error) GTEST_SKIP() << "this system makes no folder links: " << error.message();
  EXPECT_EQ(reader_.EntryTypeNoFollow((folder_ / "linked").string()), platform::EntryType::Link);
  // A listing still counts the link as the folder it names.
  const auto entries = reader_.ListFolder(folder_.string());
  ASSERT_TRUE(entries);
  const auto linked =
      std::find_if(entries->begin(), entries->end(),
                   [](const platform::FolderEntry& e) { return e.name == "linked"; });
  ASSERT_NE(linked, entries->end());
  EXPECT_EQ(linked->type, platform::EntryType::Folder);
}

}  // namespace
