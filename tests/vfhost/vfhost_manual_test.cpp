// vfhost's manual page against its --help: the same commands, and for each
// command the same options, each taking a value in both or in neither, with
// its fixed values and its default described. The manual's entries are the
// .TP tags under a command's .SS heading (global options under OPTIONS).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/vfhost_test_support.h"

namespace {

using Names = std::set<std::string>;

struct HelpOption {
  Names names;
  bool takesValue = false;
  std::vector<std::string> choices;  // of "TEXT:{copy,drop}"
  std::string defaultValue;          // of "=copy"
};

struct Help {
  std::vector<std::string> commands, positionals;
  std::vector<HelpOption> options;
};

struct ManualEntry {
  Names names;
  bool takesValue = false;
  std::string text;  // the tag and the paragraph below it
};

struct ManualSection {
  std::string heading;  // of a command: the .SS line
  std::vector<ManualEntry> entries;
};

struct Manual {
  ManualSection global;
  std::map<std::string, ManualSection> commands;
  std::string text;  // everything, escapes resolved
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// One line of `vfhost [COMMAND] --help`'s option list, less its indent:
// "-o,--output TEXT REQUIRED   Output file". A value's type follows the
// names after one space, a description after two or more.
HelpOption ParseHelpOption(const std::string& entry) {
  HelpOption option;
  const size_t gap = entry.find(' ');
  for (const std::string& name : Split(entry.substr(0, gap), ',')) option.names.insert(name);
  const std::string rest = gap == std::string::npos ? "" : entry.substr(gap);
  option.takesValue = rest.size() > 1 && rest[1] != ' ';
  if (!option.takesValue) return option;
  const std::string type = rest.substr(1, rest.find("  ", 1));
  std::smatch match;
  if (std::regex_search(type, match, std::regex(R"(\{([^}]*)\})")))
    option.choices = Split(match[1].str(), ',');
  if (std::regex_search(type, match, std::regex(R"(=(\S+))"))) option.defaultValue = match[1];
  return option;
}

Help ReadHelp(const std::vector<std::string>& command) {
  std::vector<std::string> args = command;
  args.push_back("--help");
  const VfhostRun run = RunVfhost(args);
  EXPECT_EQ(run.status, 0) << run.err;
  Help help;
  std::string section;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, std::regex("[A-Za-z]+:"))) {
      section = line;
    } else if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      if (section == "Options:") help.options.push_back(ParseHelpOption(line.substr(2)));
      if (section == "Positionals:") help.positionals.push_back(Words(line)[0]);
      if (section == "Subcommands:") help.commands.push_back(Words(line)[0]);
    }
  }
  return help;
}

// A line of the manual as it reads: font changes and the escapes we use
// resolved.
std::string Unescape(std::string line) {
  line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
  line = std::regex_replace(line, std::regex(R"(\\&)"), "");
  line = std::regex_replace(line, std::regex(R"(\\\(mu)"), "x");
  return std::regex_replace(line, std::regex(R"(\\-)"), "-");
}

// A .TP tag: "-o, --output OUTPUT"; anything after the names is a value.
ManualEntry ParseManualTag(const std::string& tag) {
  ManualEntry entry;
  const std::vector<std::string> words = Words(tag);
  size_t i = 0;
  for (; i < words.size() && words[i][0] == '-'; ++i) {
    std::string name = words[i];
    if (name.back() == ',') name.pop_back();
    entry.names.insert(name);
  }
  entry.takesValue = i < words.size();
  entry.text = tag;
  return entry;
}

Manual ReadManual() {
  std::ifstream in(VFHOST_MANUAL_PAGE);
  EXPECT_TRUE(in.good()) << "cannot read " << VFHOST_MANUAL_PAGE;
  Manual manual;
  std::string section;
  ManualSection* current = nullptr;
  ManualEntry* entry = nullptr;
  bool tagFollows = false;
  for (std::string raw; std::getline(in, raw);) {
    if (raw.rfind(".\\\"", 0) == 0) continue;  // a comment
    const std::string line = Unescape(raw);
    manual.text += line + "\n";
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      current = section == "OPTIONS" ? &manual.global : nullptr;
      entry = nullptr;
    } else if (line.rfind(".SS ", 0) == 0 && section == "COMMANDS") {
      const std::string heading = line.substr(4);
      current = &manual.commands[Words(heading)[0]];
      current->heading = heading;
      entry = nullptr;
    } else if (line == ".TP") {
      tagFollows = current != nullptr;
    } else if (tagFollows) {
      current->entries.push_back(ParseManualTag(line));
      entry = &current->entries.back();
      tagFollows = false;
    } else if (entry != nullptr) {
      entry->text += "\n" + line;
    }
  }
  return manual;
}

std::string Joined(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

const ManualEntry* FindEntry(const ManualSection& section, const Names& names) {
  for (const ManualEntry& entry : section.entries)
    if (entry.names == names) return &entry;
  return nullptr;
}

bool IsHelpOption(const HelpOption& option) { return option.names.count("--help") > 0; }

// Every option of `help` but --help has an entry in `section` with the same
// names, taking a value as the option does and naming its fixed values and
// its default; and every entry of `section` is such an option.
void ExpectSameOptions(const Help& help, const ManualSection& section, bool helpIncluded) {
  std::vector<Names> listed;
  for (const HelpOption& option : help.options) {
    if (IsHelpOption(option) && !helpIncluded) continue;
    listed.push_back(option.names);
    const ManualEntry* entry = FindEntry(section, option.names);
    if (entry == nullptr) {
      ADD_FAILURE() << "the manual has no entry for " << Joined(option.names);
      continue;
    }
    EXPECT_EQ(entry->takesValue, option.takesValue)
        << Joined(option.names) << (option.takesValue ? " takes a value" : " is a flag")
        << " in --help, not in the manual";
    for (const std::string& choice : option.choices) {
      EXPECT_NE(entry->text.find(choice), std::string::npos)
          << Joined(option.names) << ": the manual does not name the value " << choice;
    }
    if (!option.defaultValue.empty()) {
      EXPECT_NE(entry->text.find(option.defaultValue), std::string::npos)
          << Joined(option.names) << ": the manual does not give the default "
          << option.defaultValue;
    }
  }
  for (const ManualEntry& entry : section.entries) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), entry.names), listed.end())
        << "the manual describes " << Joined(entry.names) << ", which --help does not list";
  }
}

TEST(VfhostManualPage, DescribesTheCommandsOfTheHelp) {
  const Help help = ReadHelp({});
  const Manual manual = ReadManual();
  ASSERT_FALSE(help.commands.empty());
  std::set<std::string> described;
  for (const auto& [command, section] : manual.commands) described.insert(command);
  EXPECT_EQ(described, std::set<std::string>(help.commands.begin(), help.commands.end()));
}

TEST(VfhostManualPage, GlobalOptionsMatchTheHelp) {
  const Help help = ReadHelp({});
  ASSERT_FALSE(help.options.empty());
  ExpectSameOptions(help, ReadManual().global, true);
}

// Each command's options, and its arguments in its heading. --help, listed
// by every command, is described once among the global options.
TEST(VfhostManualPage, EveryCommandsOptionsMatchItsHelp) {
  const Manual manual = ReadManual();
  for (const std::string& command : ReadHelp({}).commands) {
    SCOPED_TRACE("vfhost " + command);
    const auto section = manual.commands.find(command);
    if (section == manual.commands.end()) continue;  // reported above
    const Help help = ReadHelp({command});
    ExpectSameOptions(help, section->second, false);
    EXPECT_TRUE(std::any_of(help.options.begin(), help.options.end(), IsHelpOption));
    const std::vector<std::string> heading = Words(section->second.heading);
    for (const std::string& positional : help.positionals) {
      const bool named = std::any_of(heading.begin(), heading.end(), [&](const std::string& w) {
        return w.rfind(positional, 0) == 0;  // "MODULE" or "MODULE..."
      });
      EXPECT_TRUE(named) << "the heading \"" << section->second.heading << "\" lacks "
                         << positional;
    }
  }
}

// Options the prose mentions (examples, cross references) still exist.
TEST(VfhostManualPage, NamesNoOptionTheHelpLacks) {
  Names known;
  const Help global = ReadHelp({});
  for (const HelpOption& option : global.options)
    known.insert(option.names.begin(), option.names.end());
  for (const std::string& command : global.commands)
    for (const HelpOption& option : ReadHelp({command}).options)
      known.insert(option.names.begin(), option.names.end());
  const std::string text = ReadManual().text;
  const std::regex longOption(R"(--[a-z][a-z0-9-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), longOption);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(known.count(it->str()), 1u) << "the manual mentions " << it->str();
  }
}

}  // namespace
