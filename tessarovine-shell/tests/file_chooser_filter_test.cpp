// The open-file dialog's filters as GTK applies them: patterns written the Windows way select the
// same files, letter case ignored.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "webkit_backend.hpp"

namespace tessarovine::shell {
namespace {

// The names of `names` that the dialog shows under `filter`.
std::vector<std::string> shown(const FileFilter& filter, const std::vector<std::string>& names) {
  const FileChooserFilter gtk_filter = new_file_chooser_filter(filter);
  std::vector<std::string> out;
  for (const std::string& name : names) {
    GFileInfo* info = g_file_info_new();
    g_file_info_set_name(info, name.c_str());
    g_file_info_set_display_name(info, name.c_str());
    if (gtk_filter_match(GTK_FILTER(gtk_filter.get()), info)) out.push_back(name);
    g_object_unref(info);
  }
  return out;
}

const std::vector<std::string> kNames{"Sales.pbix",  "Model.PBIT", "Budget.Pbix", "notes.txt",
                                      "a.pbix.bak",  "README",     "pbix",        "x.pbit~",
                                      "Sales..pbix", ".pbix"};

TEST(FileChooserFilter, ExtensionPatternsMatchTheirEndingInAnyCase) {
  EXPECT_EQ(shown({"Power BI files", {"*.pbix", "*.pbit"}}, kNames),
            (std::vector<std::string>{"Sales.pbix", "Model.PBIT", "Budget.Pbix", "Sales..pbix",
                                      ".pbix"}));
}

TEST(FileChooserFilter, StarDotStarAndStarShowEveryFile) {
  EXPECT_EQ(shown({"All files", {"*.*"}}, kNames), kNames);
  EXPECT_EQ(shown({"All files", {"*"}}, kNames), kNames);
}

TEST(FileChooserFilter, OtherPatternsAreGlobsAsTheyStand) {
  EXPECT_EQ(shown({"Backups", {"*.pbi?~"}}, kNames), (std::vector<std::string>{"x.pbit~"}));
  EXPECT_EQ(shown({"Nothing", {}}, kNames), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tessarovine::shell
