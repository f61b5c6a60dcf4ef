// The recorder jobs' one table (tools/cli/job_options.h) against what is
// written about them by hand: every option that a job's parser accepts is in
// its --help, in the manual page and among the words the bash completion
// offers after the job's name (an old name kept for scripts is not offered),
// and the completion offers no option the job refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/cli/job_options.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An option as a word of text: not the start of a longer option ("--version"
// in "--version-file" would not count).
bool HasOption(const std::string& text, const std::string& option) {
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    const size_t end = at + option.size();
    const bool before = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-');
    const bool after = end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-');
    if (before && after) return true;
  }
  return false;
}

// What the completion offers after "bootkiv-cli JOB --", run by bash with
// bash-completion's helpers stood in for.
std::set<std::string> CompletionOffers(const std::string& job) {
  const std::string script = std::string() +
                             "_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]};"
                             " words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; }\n"
                             "_filedir() { :; }\n"
                             "compopt() { :; }\n"
                             "complete() { :; }\n"
                             "source '" BOOTKIV_COMPLETION
                             "'\n"
                             "COMP_WORDS=(bootkiv-cli " +
                             job +
                             " --); COMP_CWORD=2\n"
                             "_bootkiv_cli\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::FILE* pipe = popen(("bash -c '" +
                           [&] {
                             std::string quoted;
                             for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                             return quoted;
                           }() +
                           "'")
                              .c_str(),
                          "r");
  std::set<std::string> words;
  if (!pipe) return words;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string word(line);
    if (!word.empty() && word.back() == '\n') word.pop_back();
    if (!word.empty()) words.insert(word);
  }
  EXPECT_EQ(pclose(pipe), 0);
  return words;
}

TEST(JobTable, HelpManPageAndCompletionHoldEveryOptionOfEveryJob) {
  std::string man = ReadFile(BOOTKIV_MAN_PAGE);
  // roff writes a hyphen-minus as "\-".
  for (size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at)) man.erase(at, 1);
  ASSERT_FALSE(cli::RecorderJobs().empty());
  for (const cli::JobSpec& job : cli::RecorderJobs()) {
    SCOPED_TRACE(job.name);
    const std::string help = cli::JobHelp(cli::OptionsFor(job));
    EXPECT_TRUE(HasOption(man, job.name)) << "the manual page names no command " << job.name;
    const std::vector<std::string> accepted = cli::AcceptedOptions(job);
    ASSERT_FALSE(accepted.empty());
    const std::vector<std::string> old = cli::OldOptionNames(job);
    const std::set<std::string> offered = CompletionOffers(job.name);
    ASSERT_FALSE(offered.empty()) << "the completion offers nothing after " << job.name;
    for (const std::string& option : accepted) {
      SCOPED_TRACE(option);
      EXPECT_TRUE(HasOption(help, option)) << help;
      if (option == "-h") continue;  // the completion and the manual page name --help alone
      EXPECT_TRUE(HasOption(man, option)) << "the manual page lacks it";
      const bool isOld = std::find(old.begin(), old.end(), option) != old.end();
      EXPECT_EQ(offered.count(option), isOld ? 0u : 1u) << "the completion offers only the options' new names";
    }
    for (const std::string& word : offered)
      EXPECT_NE(std::find(accepted.begin(), accepted.end(), word), accepted.end())
          << "the completion offers " << word << ", which " << job.name << " refuses";
  }
}

// Every job of the table takes the several-recorder options and its own;
// each flag of the table shows in the parser.
TEST(JobTable, EachJobTakesWhatItsEntrySays) {
  for (const cli::JobSpec& job : cli::RecorderJobs()) {
    SCOPED_TRACE(job.name);
    const std::vector<std::string> accepted = cli::AcceptedOptions(job);
    auto takes = [&](const char* option) {
      return std::find(accepted.begin(), accepted.end(), option) != accepted.end();
    };
    for (const char* option : {"--ip", "--port", "--com", "--serial", "--password-file", "--targets", "--parallel",
                               "--report", "--retries", "--json", "--verbose", "--quiet", "--help"})
      EXPECT_TRUE(takes(option)) << option;
    EXPECT_EQ(takes("--program"), bool(job.takes & cli::kTakesSlot));
    // A slot's version has its own name; the old one stays for scripts.
    EXPECT_EQ(takes("--slot-version"), bool(job.takes & cli::kTakesSlot));
    EXPECT_EQ(takes("--version"), bool(job.takes & cli::kTakesSlot));
    const std::vector<std::string> old = cli::OldOptionNames(job);
    EXPECT_EQ(old, job.takes & cli::kTakesSlot ? std::vector<std::string>{"--version"} : std::vector<std::string>{});
    EXPECT_EQ(takes("--expect-version"), bool(job.takes & cli::kTakesSlot));
    EXPECT_EQ(takes("--window"), bool(job.takes & cli::kTakesFile));
    EXPECT_EQ(takes("--only-if-older"), bool(job.takes & cli::kTakesFile));
    EXPECT_EQ(takes("--yes"), bool(job.takes & cli::kAsksFirst));
  }
}

}  // namespace
