// Dependencies between the source folders point one way. layers.txt at the
// top of the tree lists the layers, lowest first; a file may include project
// headers of its own layer and of lower layers only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Folder (relative, with '/' separators) to its layer's rank.
using Layers = std::map<std::string, int>;

// The top folders whose files the layer list must account for.
constexpr const char* kLayeredRoots[] = {"engine", "platform", "app"};

Layers parse_layers(std::istream& in) {
  Layers layers;
  int rank = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string folder;
    bool any = false;
    while (words >> folder) {
      layers[folder] = rank;
      any = true;
    }
    if (any) ++rank;
  }
  return layers;
}

bool under_layered_root(const std::string& path) {
  return std::any_of(std::begin(kLayeredRoots), std::end(kLayeredRoots),
                     [&](const char* root) { return path.starts_with(std::string(root) + "/"); });
}

// The layer of a file: that of the longest listed folder holding it.
std::optional<int> layer_of(const Layers& layers, const std::string& path) {
  std::optional<int> rank;
  std::size_t best = 0;
  for (const auto& [folder, r] : layers) {
    if (path.starts_with(folder + "/") && folder.size() > best) {
      best = folder.size();
      rank = r;
    }
  }
  return rank;
}

bool is_source(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

// Every breach of the layering under `root`, one line each, naming the file
// and the include.
std::vector<std::string> layering_breaches(const fs::path& root, const Layers& layers) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> breaches;
  for (const char* top : kLayeredRoots) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      const auto own = layer_of(layers, file);
      if (!own) {
        breaches.push_back(file + ": its folder is in no layer of layers.txt");
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        const std::string target = m[1];
        // Includes without a folder are the file's neighbours or generated files.
        if (target.find('/') == std::string::npos) continue;
        const auto theirs = layer_of(layers, target);
        if (!theirs) {
          if (under_layered_root(target) || fs::exists(root / target))
            breaches.push_back(file + ": includes \"" + target + "\", which is in no layer");
        } else if (*theirs > *own) {
          breaches.push_back(file + ": includes \"" + target + "\" from a higher layer");
        }
      }
    }
  }
  std::sort(breaches.begin(), breaches.end());
  return breaches;
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST(Layering, TheSourceTreeKeepsItsLayers) {
  const fs::path root = parvela::test::source_dir();
  std::ifstream in(root / "layers.txt");
  ASSERT_TRUE(in) << "layers.txt missing at " << root;
  const Layers layers = parse_layers(in);
  ASSERT_GE(layers.size(), 5u);
  const auto breaches = layering_breaches(root, layers);
  EXPECT_TRUE(breaches.empty()) << joined(breaches);
}

TEST(Layering, ReportsUpwardIncludesAndUnlistedFolders) {
  parvela::test::TempDir tree("layering");
  const fs::path& root = tree.path();
  std::istringstream list("engine/low  # comment\nengine/mid engine/peer\nengine/high\napp\n");
  const Layers layers = parse_layers(list);
  ASSERT_EQ(layers.size(), 5u);

  write_text(root / "engine/low/a.h", "#include \"engine/low/b.h\"\n#include <vector>\n");
  write_text(root / "engine/low/b.cpp", "  #  include \"engine/mid/m.h\"\n");  // upward
  write_text(root / "engine/mid/m.h", "#include \"engine/peer/p.h\"\n#include \"engine/low/a.h\"\n");
  write_text(root / "engine/peer/p.h", "#include \"engine/mid/m.h\"\n");  // same layer
  write_text(root / "engine/high/h.cpp", "#include \"app/x.h\"\n#include \"gen.inc\"\n");  // upward
  write_text(root / "engine/stray/s.h", "\n");  // folder in no layer
  write_text(root / "engine/mid/t.cpp", "#include \"engine/nowhere/n.h\"\n");
  write_text(root / "app/x.h", "#include \"engine/high/h.h\"\n");

  const std::vector<std::string> want = {
      "engine/high/h.cpp: includes \"app/x.h\" from a higher layer",
      "engine/low/b.cpp: includes \"engine/mid/m.h\" from a higher layer",
      "engine/mid/t.cpp: includes \"engine/nowhere/n.h\", which is in no layer",
      "engine/stray/s.h: its folder is in no layer of layers.txt",
  };
  EXPECT_EQ(layering_breaches(root, layers), want);
}
