/*
 * Exercises the message texts of the library: how the language is chosen, where a word comes from,
 * and how error codes become text. Tests write to the shared settings object, ask for a word and
 * compare the answer, which passes from the language choice through replacements, the loaded
 * library and the built-in English, and last through the listeners. The fixture puts the settings
 * back, but replacements and listeners live outside it, so a test that registers them has to
 * remove them itself. Libraries are compiled while the tests run, and a test skips when that
 * fails. The one test that loads a library successfully does so in a child process.
 */
#include "common/LuMessages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with everything in it.
struct TTempFolder {
  // Stays empty when the folder could not be created, which the destructor takes as nothing to
  // remove.
  fs::path Path;
  TTempFolder()
  {
    // mkdtemp needs six trailing X characters in a writable buffer and replaces them in place, so
    // the final name is read back from the same string.
    std::string pattern = (fs::temp_directory_path() / "lumsgXXXXXX").string();
    if (mkdtemp(pattern.data())) Path = pattern;
  }
  ~TTempFolder()
  {
    // With an error_code, remove_all reports filesystem errors there instead of throwing; an
    // exception leaving a destructor would end the process.
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
};

// Builds a stand-in language library in `folder`: German (3) 668 is "Farben anpassen", German 2
// is "Zwei", Italian (2) 668 answers an empty text, everything else NULL. Returns the file, or
// nothing when no C compiler is at hand.
std::optional<std::string> BuildLanguageLibrary(const fs::path& folder, unsigned version, bool withWordExport = true)
{
  const fs::path source = folder / "lang.c";
  const fs::path library = folder / "liblulang.so";
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before the compiler reads it. Without the word export, the #if 0 pair cuts LuMsgWord out and
  // leaves LuLangVersion, which gives a library that can be opened but lacks one symbol. The
  // version goes in as a plain number, so 9.5 is written as 589829u.
  std::ofstream(source) << "#include <stdlib.h>\n#include <string.h>\n"
                           "unsigned LuLangVersion(void) { return "
                        << version << "u; }\n"
                        << (withWordExport ? "" : "#if 0\n")
                        << "char* LuMsgWord(int language, int number) {\n"
                           "  const char* t = 0;\n"
                           "  if (language == 3 && number == 668) t = \"Farben anpassen\";\n"
                           "  else if (language == 3 && number == 2) t = \"Zwei\";\n"
                           "  else if (language == 2 && number == 668) t = \"\";\n"
                           "  if (!t) return 0;\n"
                           "  char* r = malloc(strlen(t) + 1); strcpy(r, t); return r;\n"
                           "}\n"
                        << (withWordExport ? "" : "#endif\n");
  const char* cc = std::getenv("CC");
  // The single quotes keep a temporary path with spaces together as one shell argument. Compiler
  // messages are dropped because a failed build is an expected outcome that leads to a skip.
  const std::string command = std::string(cc && *cc ? cc : "cc") + " -shared -fPIC -o '" + library.string() + "' '" +
                              source.string() + "' 2>/dev/null";
  // A compiler that cannot be started also gives a non-zero status through the shell. The file
  // check covers a command that reports success without writing the library.
  if (std::system(command.c_str()) != 0 || !fs::exists(library)) return std::nullopt;
  return library.string();
}

// Restores the language settings and points the library location at an empty folder, so no
// library next to the test program can interfere.
class MessagesTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Both values are read before the path is overwritten, because TearDown has no other source
    // for them.
    saved_language_ = LuGlobalSettings().MsgLanguage;
    saved_path_ = LuGlobalSettings().LanguageLibraryPath;
    LuGlobalSettings().LanguageLibraryPath = empty_.Path.string();
  }
  // Runs after a failed or skipped test body too, so one test's language and path do not reach the
  // next. Registered words and listeners are not undone here.
  void TearDown() override
  {
    LuGlobalSettings().MsgLanguage = saved_language_;
    LuGlobalSettings().LanguageLibraryPath = saved_path_;
  }
  // Lives as long as the fixture object, and gtest builds a new one for each test, so the folder
  // is still there while the test runs and nothing is shared between tests.
  TTempFolder empty_;

private:
  TMsgLanguage saved_language_{};
  std::string saved_path_;
};

// A number outside the range gives an empty text instead of an error. The numbers 0 and 942 give
// the same answer, so a caller cannot tell a wrong number from a word without text.
TEST_F(MessagesTest, BuiltInWordsAndNumberRange)
{
  LuGlobalSettings().MsgLanguage = msEnglish;
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");
  EXPECT_EQ(LuMsgWord(0), "");
  EXPECT_EQ(LuMsgWord(942), "");
  EXPECT_EQ(LuMsgWord(-1), "");
  EXPECT_EQ(LuMsgWord(943), "");
}

TEST_F(MessagesTest, MissingLibraryFallsBackAndReportsOnlyWhenAsked)
{
  LuGlobalSettings().MsgLanguage = msGerman;
  // Asking for a word tries the library quietly: German is set, nothing can be loaded, and the
  // built-in English comes back without an exception.
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");
  EXPECT_FALSE(LuLoadLanguageLibrary());

  const std::string folder = empty_.Path.string();
  // A folder setting gets the library name appended, with no second slash when it already ends in
  // one; a setting that names a .so file is used as it stands.
  const struct {
    std::string Setting, File;
  } cases[] = {
      {folder, folder + "/liblulang.so"},
      {folder + "/", folder + "/liblulang.so"},
      {folder + "/other.so", folder + "/other.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    LuGlobalSettings().LanguageLibraryPath = c.Setting;
    EXPECT_EQ(LuLanguageLibraryFile(), c.File);
    // Passing true turns the quiet false into an exception that names the file. A failed attempt
    // must not be remembered, since each round expects its own path in the message.
    try {
      LuLoadLanguageLibrary(true);
      ADD_FAILURE() << "no exception";
    } catch (const ELuException& e) {
      EXPECT_EQ(std::string(e.what()), "A library file (" + c.File + ") required for language support was not found");
    }
    EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");
  }
}

TEST_F(MessagesTest, UnusableLibraryIsRejected)
{
  // The builder uses the same file name in any folder, so two libraries need two folders or the
  // second would overwrite the first.
  TTempFolder old, noWord;
  const auto oldFile = BuildLanguageLibrary(old.Path, 9u << 16 | 5);
  const auto noWordFile = BuildLanguageLibrary(noWord.Path, 10u << 16, false);
  if (!oldFile || !noWordFile) GTEST_SKIP() << "no C compiler to build a test library";

  LuGlobalSettings().MsgLanguage = msGerman;
  // The second case has a good version but no LuMsgWord, and it is reported with the same text as
  // a file that does not exist.
  const struct {
    std::string File, Message;
  } cases[] = {
      {*oldFile, *oldFile + " is version 9.5.0.0. Version 10.0.0.0 or newer is required."},
      {*noWordFile, "A library file (" + *noWordFile + ") required for language support was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    LuGlobalSettings().LanguageLibraryPath = c.File;
    // The word is asked for before the explicit load on purpose: the quiet failure must fall back
    // to English and still let the next call report the reason.
    EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");
    try {
      LuLoadLanguageLibrary(true);
      ADD_FAILURE() << "no exception";
    } catch (const ELuException& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

// A loaded library stays loaded for the rest of the process, so this runs in a child process.
TEST_F(MessagesTest, LibraryWordsThenReplacementsThenListeners)
{
  TTempFolder folder;
  if (!BuildLanguageLibrary(folder.Path, 10u << 16)) {
    GTEST_SKIP() << "no C compiler to build a test library";
  }
  // Runs inside the death test's child, so the loaded library and the changed settings vanish with
  // it. A gtest assertion failing there would not count in the parent, so mismatches are gathered
  // as text and the exit code carries the result.
  const auto child = [&] {
    std::string failures;
    // Sets the language before each request, so no check depends on the one before it.
    const auto check = [&](TMsgLanguage language, int number, const std::string& expected) {
      LuGlobalSettings().MsgLanguage = language;
      const std::string got = LuMsgWord(number);
      if (got != expected) {
        failures += "language " + std::to_string(language) + " word " + std::to_string(number) + ": '" + got +
                    "' != '" + expected + "'\n";
      }
    };
    LuGlobalSettings().LanguageLibraryPath = folder.Path.string();
    if (!LuLoadLanguageLibrary(true)) failures += "not loaded\n";
    check(msEnglish, LuWordAdjustColors, "Adjust Colors");  // English never asks the library
    check(msGerman, LuWordAdjustColors, "Farben anpassen");
    check(msGerman, 2, "Zwei");
    check(msGerman, 3, "");                                 // NULL answer, empty built-in
    check(msItalian, LuWordAdjustColors, "Adjust Colors");  // empty answer falls back
    LuRegisterMsgWord(msGerman, LuWordAdjustColors, "Farbe");
    check(msGerman, LuWordAdjustColors, "Farbe");  // replacement beats the library
    const auto id = LuRegisterMsgListener([](int, std::string& text) { text += "!"; });
    check(msGerman, LuWordAdjustColors, "Farbe!");
    LuUnregisterMsgListener(id);
    LuUnregisterMsgWord(msGerman, LuWordAdjustColors);
    std::fputs(failures.c_str(), stderr);
    // _Exit skips static destructors and exit handlers, which belong to the parent's test run. The
    // text has already been written, as stderr is not buffered. The folder object is not destroyed
    // here either, so its removal is left to the parent.
    std::_Exit(failures.empty() ? 0 : 1);
  };
  // When the exit code is not 0, gtest prints the child's stderr, which brings the gathered
  // mismatches into the log.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The two languages differ where a locale is recognised but its language is not supported: ru_RU
// maps to msRussian, yet the effective language is msEnglish.
struct TLocaleCase {
  const char* Locale;
  TMsgLanguage Language;   // the locale's own language
  TMsgLanguage Effective;  // after keeping only the supported languages
};

class LocaleLanguageTest : public ::testing::TestWithParam<TLocaleCase> {};

// Checks the mapping alone first, then the full choice with msSystem, the setting that lets the
// locale decide.
TEST_P(LocaleLanguageTest, MapsLocaleToLanguage)
{
  const auto& c = GetParam();
  EXPECT_EQ(LuLocaleLanguage(c.Locale), c.Language);
  EXPECT_EQ(LuEffectiveLanguage(msSystem, c.Locale), c.Effective);
}

// The rows cover a bare language code, codeset and @ suffixes, mixed case (FR_ca) and an unknown
// code (xx_YY), which becomes English. The territory matters for Chinese: CN and SG give
// msChinese, TW and HK give msChineseTraditional. Both nb and nn lead to msNorwegian.
INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleLanguageTest,
    ::testing::Values(TLocaleCase{"", msEnglish, msEnglish}, TLocaleCase{"C", msEnglish, msEnglish},
                      TLocaleCase{"POSIX", msEnglish, msEnglish}, TLocaleCase{"C.UTF-8", msEnglish, msEnglish},
                      TLocaleCase{"en_US.UTF-8", msEnglish, msEnglish}, TLocaleCase{"xx_YY", msEnglish, msEnglish},
                      TLocaleCase{"de_DE.UTF-8", msGerman, msGerman}, TLocaleCase{"de", msGerman, msGerman},
                      TLocaleCase{"FR_ca", msFrench, msFrench}, TLocaleCase{"it_IT@euro", msItalian, msItalian},
                      TLocaleCase{"es_ES", msSpanish, msSpanish},
                      TLocaleCase{"pt_BR.UTF-8", msPortuguese, msPortuguese}, TLocaleCase{"nl_NL", msDutch, msDutch},
                      TLocaleCase{"sv_SE", msSwedish, msSwedish}, TLocaleCase{"fi_FI", msFinnish, msFinnish},
                      TLocaleCase{"da_DK", msDanish, msDanish}, TLocaleCase{"hu_HU", msHungarian, msHungarian},
                      TLocaleCase{"sr_RS@latin", msSerbian, msSerbian},
                      TLocaleCase{"nb_NO.UTF-8", msNorwegian, msNorwegian},
                      TLocaleCase{"nn_NO", msNorwegian, msNorwegian}, TLocaleCase{"sl_SI", msSlovenian, msSlovenian},
                      TLocaleCase{"sk_SK", msSlovak, msSlovak}, TLocaleCase{"el_GR.UTF-8", msGreek, msEnglish},
                      TLocaleCase{"ru_RU", msRussian, msEnglish}, TLocaleCase{"pl_PL", msPolish, msEnglish},
                      TLocaleCase{"ja_JP.UTF-8", msJapanese, msEnglish}, TLocaleCase{"cs_CZ", msCzech, msEnglish},
                      TLocaleCase{"fa_IR", msFarsi, msEnglish}, TLocaleCase{"zh_CN.GB2312", msChinese, msEnglish},
                      TLocaleCase{"zh_SG", msChinese, msEnglish},
                      TLocaleCase{"zh_TW.UTF-8", msChineseTraditional, msEnglish},
                      TLocaleCase{"zh_HK", msChineseTraditional, msEnglish}, TLocaleCase{"tr_TR", msTurkish, msEnglish},
                      TLocaleCase{"ko_KR", msKorean, msEnglish}, TLocaleCase{"ar_EG", msArabic, msEnglish}));

TEST(MessagesLanguage, ExplicitSettingIgnoresLocaleButIsFiltered)
{
  EXPECT_EQ(LuEffectiveLanguage(msGerman, "fr_FR"), msGerman);
  EXPECT_EQ(LuEffectiveLanguage(msUser, "de_DE"), msUser);
  EXPECT_EQ(LuEffectiveLanguage(msSlovak, ""), msSlovak);
  // An unsupported explicit choice becomes English and does not fall through to the German locale;
  // the raw value 200 is treated alike.
  EXPECT_EQ(LuEffectiveLanguage(msGreek, "de_DE"), msEnglish);
  EXPECT_EQ(LuEffectiveLanguage(static_cast<TMsgLanguage>(200), "de_DE"), msEnglish);
}

TEST(MessagesLanguage, SystemLocaleTakesFirstNonEmptyVariable)
{
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // An empty optional means the variable was unset, which differs from set but empty, so the loop
  // at the end can restore either state. The text is copied because a later setenv may invalidate
  // the pointer from getenv.
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  // An empty LC_ALL counts as absent, so LC_MESSAGES wins over LANG here. Once LC_ALL has a value
  // it wins, and with the first two unset LANG is used.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "sv_SE.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(LuSystemLocale(), "sv_SE.UTF-8");
  setenv("LC_ALL", "fi_FI", 1);
  EXPECT_EQ(LuSystemLocale(), "fi_FI");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(LuSystemLocale(), "de_DE.UTF-8");
  unsetenv("LANG");
  EXPECT_EQ(LuSystemLocale(), "");
  // The EXPECT checks above do not leave the function, so the environment is restored even after a
  // failure.
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      setenv(names[i], saved[i]->c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

TEST(MessagesErrors, TextsAndFormatting)
{
  // Some texts carry the value, either plain or after a #, and others ignore it, as the corrupt
  // stream case does with 9. Codes without a text of their own show the value and not the code:
  // code 99 with value 42 gives #42. The value 3000000000 does not fit in 32 bits, so it checks
  // that nothing is cut on the way.
  const struct {
    int Code;
    int64_t Value;
    const char* Text;
  } cases[] = {
      {luerrRead, 0, "Read Error"},
      {luerrInvalidDestination, 0, "Invalid Destination"},
      {luerrIndexOutOfBounds, 5, "Index out of bounds (5)"},
      {luerrGraphicsObject, -7, "Error creating GDI+ object (#-7)"},
      {luerrRepositionTable, 4096, "Unable to reposition table (4096)"},
      {luerrStreamCorrupt, 9, "File stream is corrupt"},
      {luerrVectUnavailable, 0, "LuVect is Unavailable"},
      {luerrDestNotView, 0, "Dest not a TLumoraView"},
      {luerrPointCountAtLeast, 2, "Invalid point count (Expected >2)"},
      {luerrPointCountExact, 4, "Invalid point count (Expected 4)"},
      {99, 42, "Unexpected Error (#42)"},
      {0, 1, "Unexpected Error (#1)"},
      {23, 0, "Unexpected Error (#0)"},
      {-1, 3000000000, "Unexpected Error (#3000000000)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LuErrorText(c.Code, c.Value), c.Text) << "code " << c.Code;
  }
  try {
    LuRaiseError(luerrIndexOutOfBounds, 12);
    ADD_FAILURE() << "no exception";
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds (12)");
  }
}

TEST_F(MessagesTest, ReplacementWordsApplyToTheirLanguageOnly)
{
  ASSERT_TRUE(LuRegisterMsgWord(msGerman, LuWordAdjustColors, "Farben"));
  ASSERT_TRUE(LuRegisterMsgWord(msGerman, LuWordAdjustColors, "Farben anpassen"));
  ASSERT_TRUE(LuRegisterMsgWord(msFrench, LuWordAdjustColors, "Couleurs"));
  ASSERT_TRUE(LuRegisterMsgWord(msEnglish, LuWordAdjustColors, "Colours"));
  // Registration refuses a number past the end of the range, and refuses msSystem, which stands
  // for a choice and not for a language with words.
  EXPECT_FALSE(LuRegisterMsgWord(msGerman, 943, "x"));
  EXPECT_FALSE(LuRegisterMsgWord(msSystem, 1, "x"));

  LuGlobalSettings().MsgLanguage = msGerman;
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Farben anpassen");  // the later registration wins
  LuGlobalSettings().MsgLanguage = msFrench;
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Couleurs");
  LuGlobalSettings().MsgLanguage = msEnglish;
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");  // English is always built in
  LuGlobalSettings().MsgLanguage = msGreek;                   // filtered to English
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");

  // A second registration had overwritten the first, so one removal clears the word completely
  // instead of bringing "Farben" back, and the next removal finds nothing.
  EXPECT_TRUE(LuUnregisterMsgWord(msGerman, LuWordAdjustColors));
  EXPECT_FALSE(LuUnregisterMsgWord(msGerman, LuWordAdjustColors));
  LuGlobalSettings().MsgLanguage = msGerman;
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");
  // The fixture does not remove replacements, so the remaining two must go here or later tests
  // would see them.
  LuUnregisterMsgWord(msFrench, LuWordAdjustColors);
  LuUnregisterMsgWord(msEnglish, LuWordAdjustColors);
}

TEST_F(MessagesTest, ListenersRunInRegistrationOrder)
{
  LuGlobalSettings().MsgLanguage = msEnglish;
  std::vector<int> numbers;
  // The listener holds a reference to the local vector, so it has to be unregistered before this
  // function returns.
  const auto first = LuRegisterMsgListener([&](int number, std::string& text) {
    numbers.push_back(number);
    text += " A";
  });
  const auto second = LuRegisterMsgListener([](int, std::string& text) { text += " B"; });
  // Id 0 is the answer to a refused registration, such as the null listener below, so a real
  // listener must never get it.
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(LuRegisterMsgListener(nullptr), 0u);

  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors A B");
  // Word 7 has no built-in text, yet the listeners still run and can supply one from an empty
  // string.
  EXPECT_EQ(LuMsgWord(7), " A B");
  EXPECT_EQ(numbers, (std::vector<int>{LuWordAdjustColors, 7}));

  // Removing the first listener leaves the second in place, and a used id is not accepted again.
  EXPECT_TRUE(LuUnregisterMsgListener(first));
  EXPECT_FALSE(LuUnregisterMsgListener(first));
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors B");
  EXPECT_TRUE(LuUnregisterMsgListener(second));
  EXPECT_EQ(LuMsgWord(LuWordAdjustColors), "Adjust Colors");
}

}  // namespace
}  // namespace lumora
