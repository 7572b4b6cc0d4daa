// pictures: runs dormilo2 on the simulated PC through one saver pass and an unlock, and writes
// PNG pictures of the moments worth showing (every window fully open, the password prompt, the
// closing window, the banner half exploded) and an asciicast recording of the whole run; then
// the banner once more on 43 rows, drawn with the 8 x 8 font the VGA uses there.
//
//   pictures [--out DIR] [--font PSF] [--font8 PSF]
//   (defaults: docs/pictures, Uni2-VGA16 and Uni2-VGA8 from the kbd package)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "host/host.h"
#include "pc/sim/sim_pc.h"
#include "sequence/program.h"
#include "sequence/state.h"
#include "tools/picture/console_font.h"
#include "tools/picture/render.h"
#include "windows/windows.h"

namespace {

constexpr double kEscapeAt = 445;       // in the second pass, after every stage has shown once
constexpr double kWrongEntryAt = 460;
constexpr double kRightEntryAt = 470;
constexpr const char* kPassword = "Secret7";
constexpr uint64_t kHeldMicros = 500'000;  // a frame shown this long is a window at rest
// The banner, its explode, seven small windows, the password prompt, the closing window.
constexpr std::size_t kShotCount = 11;

std::string Text(const pc::SimPC::Frame& f) {
  std::string s;
  for (const pc::Cell& c : f.cells) s += static_cast<char>(c.ch);
  return s;
}
bool Shows(const pc::SimPC::Frame& f, std::string_view what) {
  return Text(f).find(what) != std::string::npos;
}
bool Blank(const pc::SimPC::Frame& f) {
  for (const pc::Cell& c : f.cells)
    if (c.ch != ' ' && c.ch != 0) return false;
  return true;
}
// Every layer back at its start, as for a fresh process, before a run on a new machine.
void Boot(pc::SimPC& sim) {
  pc::Install(sim);
  host::Reset();
  Windows.Reset();
  Files.Reset();
  sequence::Reset();
}

pictures::Screen ScreenOf(const pc::SimPC::Frame& f) {
  return {f.rows, f.cols, f.cells, f.cursorVisible, f.cursorRow, f.cursorCol};
}

struct Shot {
  std::string name;
  std::size_t frame;
};

// Names the frames worth a picture, by what they show.
std::vector<Shot> ChooseShots(const std::vector<pc::SimPC::Frame>& frames, uint64_t endMicros) {
  std::vector<Shot> shots;
  bool banner = false, password = false, closing = false;
  int small = 0;
  std::size_t firstDrawn = frames.size();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    if (firstDrawn == frames.size() && !Blank(f)) firstDrawn = i;
    const uint64_t next = i + 1 < frames.size() ? frames[i + 1].atMicros : endMicros;
    if (next - f.atMicros < kHeldMicros || Blank(f)) continue;
    if (!banner && Shows(f, "Screen Saver Active!")) {
      banner = true;
      shots.push_back({"banner", i});
      // Half way through its explode, for the animation.
      shots.push_back({"banner-explode", firstDrawn + (i - firstDrawn) / 2});
    } else if (small < 7 && Shows(f, "[ DORMILO2 Active! ]")) {
      shots.push_back({"active-" + std::to_string(++small), i});
    } else if (!password && Shows(f, "Please Enter Your Password:")) {
      password = true;
      shots.push_back({"password", i});
    } else if (!closing && Shows(f, "Entered Correctly")) {
      closing = true;
      shots.push_back({"closing", i});
    }
  }
  return shots;
}

// The banner on 43 rows: the display is switched at start-up, the windows stay where they are.
bool Banner43(const std::string& out, const pictures::ConsoleFont& font8) {
  pc::SimPC::Settings settings;
  settings.commandTail = "/43";
  pc::SimPC sim(settings);
  std::ofstream(sim.PathOf("HALVORN.DAT"), std::ios::binary) << kPassword;
  // Escape after the banner; the gate then waits for keys that never come.
  sim.Press(15, 27, 0x01);
  Boot(sim);
  try {
    sequence::Run(sim);
  } catch (const pc::ProgramEnded&) {
  } catch (const pc::SimStalled&) {
  }
  const auto& frames = sim.Presents();
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const auto& f = frames[i];
    if (f.rows != 43 || frames[i + 1].atMicros - f.atMicros < kHeldMicros) continue;
    if (!Shows(f, "Screen Saver Active!")) continue;
    const std::string path = out + "/banner-43.png";
    std::string error;
    if (!pictures::WritePng(pictures::Render(ScreenOf(f), font8), path, error)) {
      std::fprintf(stderr, "pictures: %s\n", error.c_str());
      return false;
    }
    std::printf("%-34s at %8.3f s\n", path.c_str(), static_cast<double>(f.atMicros) / 1e6);
    return true;
  }
  std::fprintf(stderr, "pictures: no banner on 43 rows\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = "docs/pictures";
  std::string fontPath = "/usr/share/consolefonts/Uni2-VGA16.psf.gz";
  std::string font8Path = "/usr/share/consolefonts/Uni2-VGA8.psf.gz";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--font" && i + 1 < argc) {
      fontPath = argv[++i];
    } else if (a == "--font8" && i + 1 < argc) {
      font8Path = argv[++i];
    } else {
      std::fprintf(stderr, "Usage: pictures [--out DIR] [--font PSF] [--font8 PSF]\n");
      return 2;
    }
  }

  pictures::ConsoleFont font, font8;
  std::string error;
  if (!font.Load(fontPath, error) || !font8.Load(font8Path, error)) {
    std::fprintf(stderr, "pictures: %s\n", error.c_str());
    return 1;
  }

  pc::SimPC::Settings settings;
  settings.year = 2026;
  settings.month = 12;
  settings.day = 20;
  settings.hour = 21;
  pc::SimPC sim(settings);
  std::ofstream(sim.PathOf("HALVORN.DAT"), std::ios::binary) << kPassword;
  std::ofstream(sim.PathOf("BOOT.DAT"), std::ios::binary);
  sim.Press(kEscapeAt, 27, 0x01);
  sim.Type(kWrongEntryAt, "guess12");
  sim.Type(kRightEntryAt, kPassword);
  Boot(sim);
  bool ended = false;
  try {
    sequence::Run(sim);
  } catch (const pc::ProgramEnded&) {
    ended = true;
  } catch (const pc::SimStalled&) {
  }
  if (!ended) {
    std::fprintf(stderr, "pictures: the program did not end after the password\n");
    return 1;
  }

  const auto& frames = sim.Presents();
  std::filesystem::create_directories(out);
  const std::vector<Shot> shots = ChooseShots(frames, sim.NowMicros());
  std::set<uint8_t> unmatched;
  const std::vector<uint8_t> missing = font.Missing();
  int failures = 0;
  for (const Shot& shot : shots) {
    const auto& f = frames[shot.frame];
    for (const pc::Cell& c : f.cells)
      for (uint8_t m : missing)
        if (c.ch == m) unmatched.insert(m);
    const std::string path = out + "/" + shot.name + ".png";
    if (!pictures::WritePng(pictures::Render(ScreenOf(f), font), path, error)) {
      std::fprintf(stderr, "pictures: %s\n", error.c_str());
      ++failures;
      continue;
    }
    std::printf("%-34s at %8.3f s\n", path.c_str(), static_cast<double>(f.atMicros) / 1e6);
  }
  for (uint8_t m : unmatched)
    std::fprintf(stderr, "pictures: the font has no glyph for %02Xh; drawn blank\n", m);

  const std::string castPath = out + "/unlock.cast";
  std::ofstream cast(castPath);
  pictures::CastWriter writer(cast, 80, 25, 1.5);
  for (const auto& f : frames) writer.Frame(static_cast<double>(f.atMicros) / 1e6, ScreenOf(f));
  writer.Finish(sim.NowSeconds());
  cast.close();
  if (!cast) {
    std::fprintf(stderr, "pictures: cannot write %s\n", castPath.c_str());
    ++failures;
  } else {
    std::printf("%-34s %zu frames, %.0f s of virtual time\n", castPath.c_str(), frames.size(),
                sim.NowSeconds());
  }
  if (!Banner43(out, font8)) ++failures;
  if (shots.size() != kShotCount)
    std::fprintf(stderr, "pictures: found %zu of the %zu moments\n", shots.size(), kShotCount);
  return failures == 0 && shots.size() == kShotCount ? 0 : 1;
}
