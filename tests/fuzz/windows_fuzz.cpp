// The window library driven by random operations with random handles, sizes, views, offsets,
// frames, titles and texts.
//
// Rules checked after every step: the stacking order is compact (the windows that exist, each
// once, the screen window at the bottom, then only empty positions); a handle a failed WOpen
// names is not in use; a refresh shows the composition; nothing reads or writes outside a buffer
// (the sanitizers watch every buffer, each a block of its own). At the end WDone gives back every
// byte the windows took.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "tests/fuzz/require.h"
#include "tests/fuzz/sim_harness.h"
#include "windows/windows.h"

namespace {

// Walks the order once to find n, the number of positions before the first empty one, then tests
// the positions above n, the handles below it, and last the match with slotInUse. A stack of 0, 3,
// empty, 2 gives n = 2 and fails at position 3.
void CheckStack() {
  const auto& order = Windows.stackOrder;
  std::size_t n = 0;
  while (n < order.size() && order[n] != kEmptyPosition) ++n;
  for (std::size_t i = n; i < order.size(); ++i) {
    fuzz::Require(order[i] == kEmptyPosition, "empty positions only above the windows");
  }
  std::array<bool, kWindowSlots> seen{};
  for (std::size_t i = 0; i < n; ++i) {
    // This must come first: the handle indexes seen and slotInUse next, and Require aborts before
    // an out-of-range one gets there.
    fuzz::Require(order[i] < kWindowSlots, "the stack holds window handles");
    fuzz::Require(!seen[order[i]], "each window appears once in the stack");
    seen[order[i]] = true;
    fuzz::Require(Windows.slotInUse[order[i]], "the stack holds only windows in use");
  }
  // The loop above goes from stack to slots; this one goes back, and catches a window in use that
  // the stack has lost. With n = 0 it demands that no slot is in use.
  for (std::size_t h = 0; h < kWindowSlots; ++h) {
    fuzz::Require(seen[h] == Windows.slotInUse[h], "every window in use is in the stack");
  }
  if (n > 0) fuzz::Require(order[0] == 0, "the screen window lies at the bottom");
}

// Mostly handles that exist, sometimes any 16-bit value.
WindowHandle SomeHandle(FuzzedDataProvider& in) {
  // Values 2 and 3 both go to the default branch. Once the input is used up the provider returns
  // the lowest value of a range, so this takes case 0 and gives -32768.
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeIntegral<int16_t>();
    case 1:
      return in.ConsumeIntegralInRange<int16_t>(-1, 16);
    default: {
      int16_t top = 0;
      WGetTop(top);
      // The position is drawn from the whole stack, not only its filled part. One that is empty
      // falls back on the handle WGetTop wrote, so with few windows open that one is picked most
      // often.
      const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, kWindowSlots - 1);
      const uint8_t h = Windows.stackOrder[pick];
      return h == kEmptyPosition ? top : static_cast<WindowHandle>(h);
    }
  }
}

// Coordinates mostly on the screen, sometimes just off it or anywhere.
int16_t SomeCoord(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      return in.ConsumeIntegral<int16_t>();
    case 1:
      // Reaches below 1, the first value of the usual range, and past 255, the largest a single
      // byte can hold.
      return in.ConsumeIntegralInRange<int16_t>(-2, 258);
    default:
      return in.ConsumeIntegralInRange<int16_t>(1, 90);
  }
}

host::Text SomeText(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(300); }

// What a refresh hands the display is the composition, cell for cell.
void CheckShown() {
  // Step calls this straight after WRefresh, before another operation can change the windows, so
  // composing again must give what was just shown.
  const auto compose = Windows.Compose();
  const auto memory = pc::Current().TextMemory(Windows.displaySegment);
  // The two may differ in length; only the cells both have are compared, which keeps std::equal
  // inside the display memory.
  const std::size_t n = std::min(compose.size(), memory.size());
  fuzz::Require(
      std::equal(compose.begin(), compose.begin() + static_cast<std::ptrdiff_t>(n), memory.begin()),
      "the display shows the composition after a refresh");
}

// Performs one operation. The handle is drawn before the operation, even for those that take none,
// so changing the order of the draws or the case numbers changes what every saved input means.
void Step(FuzzedDataProvider& in) {
  const WindowHandle h = SomeHandle(in);
  int16_t a = 0, b = 0, c = 0;
  host::Text text;
  // The range matches the cases exactly. A new operation needs a case and a higher upper bound, or
  // it is never drawn.
  switch (in.ConsumeIntegralInRange<int>(0, 35)) {
    // Three numbers open a window and one closes it, so that the stack tends to fill.
    case 0:
    case 1:
    case 2: {
      const int16_t rows = SomeCoord(in), cols = SomeCoord(in);
      const int16_t top = SomeCoord(in), left = SomeCoord(in);
      const int16_t bottom = SomeCoord(in), right = SomeCoord(in);
      // -7 is not a status, so a WOpen that returned without writing one would fail the range
      // check below.
      WindowHandle opened = -7;
      int16_t status = -7;
      WOpen(rows, cols, top, left, bottom, right, opened, status);
      fuzz::Require(status >= 0 && status <= 4, "WOpen answers one of its five statuses");
      // Status 1 is held to neither this check nor the next, only to the range above.
      if (status != 0 && status != 1) {
        fuzz::Require(!Windows.Valid(opened), "a failed WOpen leaves its slot free");
      }
      // Handle 0 is refused because it belongs to the screen window, which CheckStack expects at
      // the bottom.
      if (status == 0)
        fuzz::Require(Windows.Valid(opened) && opened != 0, "an opened window is valid");
      break;
    }
    case 3:
      WClose(h);
      break;
    case 4:
      WColor(h, in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>());
      break;
    case 5:
      WCls(h);
      break;
    case 6:
      WCursor(h, in.ConsumeIntegral<int16_t>());
      break;
    case 7:
      WCursorPos(h, SomeCoord(in), SomeCoord(in));
      break;
    case 8:
      WPrint(h, SomeText(in));
      break;
    case 9:
      WPrintLn(h, SomeText(in));
      break;
    case 10:
      WInsChar(h);
      break;
    case 11:
      WDelChar(h);
      break;
    case 12:
      WInsLine(h);
      break;
    case 13:
      WDelLine(h);
      break;
    case 14:
      WCopy(h, SomeHandle(in));
      break;
    case 15:
      WFrame(h, in.ConsumeIntegralInRange<int16_t>(-1, 11), in.ConsumeIntegral<int16_t>(),
             in.ConsumeIntegral<int16_t>());
      break;
    case 16:
      WFrameChars(in.ConsumeIntegralInRange<int16_t>(-1, 11), SomeText(in));
      break;
    case 17:
      WGetFrameChars(in.ConsumeIntegralInRange<int16_t>(-1, 11), text);
      break;
    case 18:
      WTitle(h, SomeText(in), in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>());
      break;
    case 19: {
      int16_t length = 0;
      WGetTitle(h, text, length, a, b);
      // The sign is tested before the cast, which would turn a negative length into a huge
      // unsigned one.
      fuzz::Require(length >= 0 && static_cast<std::size_t>(length) <= kTitleMax,
                    "a title fits its record");
      break;
    }
    case 20:
      WViewPos(h, SomeCoord(in), SomeCoord(in));
      break;
    case 21:
      WViewSize(h, SomeCoord(in), SomeCoord(in));
      break;
    case 22:
      WViewOffset(h, SomeCoord(in), SomeCoord(in));
      break;
    case 23:
      WRaise(h);
      break;
    case 24:
    case 25:
      WRefresh();
      CheckShown();
      break;
    // The values these getters write are not compared with anything. What is tried is the call
    // itself, with handles that may name no window.
    case 26:
      WGetSize(h, a, b);
      break;
    case 27:
      WGetColor(h, a, b);
      break;
    case 28:
      WGetCursorPos(h, a, b);
      break;
    case 29:
      WGetViewPos(h, a, b);
      break;
    case 30:
      WGetViewSize(h, a, b);
      break;
    case 31:
      WGetViewOffset(h, a, b);
      break;
    case 32:
      WGetFrame(h, a, b, c);
      break;
    case 33:
      WGetCursor(h, a);
      break;
    case 34: {
      int32_t size = 0;
      WBufSize(SomeCoord(in), SomeCoord(in), size, a);
      fuzz::Require(a == 0 || a == -1, "WBufSize answers 0 or -1");
      break;
    }
    case 35: {
      // The animations wait in virtual time, so they run only now and then.
      WindowHandle animated = h;
      if (in.ConsumeBool())
        WExplode(animated);
      else
        WCollapse(animated);
      // The call was given a copy, so h still holds the handle as drawn and shows whether the copy
      // was written to.
      fuzz::Require(animated == h, "the animations never write the caller's handle");
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  pc::SimPC::Settings settings = fuzz::Redirected();
  // Half the choices give a roomy machine, the other half 16 to 160 KiB, where large windows may
  // not fit and the failure paths get their turn.
  settings.memoryBytes =
      in.ConsumeBool() ? 512 * 1024 : in.ConsumeIntegralInRange<uint32_t>(16 * 1024, 160 * 1024);
  auto sim = fuzz::Boot(settings);
  // Has to stay ahead of the next line: a change it makes in free memory after the baseline was
  // read would be counted against the windows.
  host::AdjustHeap(-static_cast<int32_t>(settings.memoryBytes));
  const uint32_t before = sim->FreeMemoryBytes();

  int16_t status = -1;
  const int16_t rows = in.ConsumeBool()   ? int16_t{25}
                       : in.ConsumeBool() ? int16_t{43}
                                          : SomeCoord(in);
  const int16_t cols = in.ConsumeBool() ? int16_t{80} : SomeCoord(in);
  WInit(rows, cols, status);
  fuzz::Require(status >= 0 && status <= 3, "WInit answers one of its four statuses");
  // Without a successful WInit there is nothing to drive, so the input ends here, once the memory
  // is back at its baseline.
  if (status != 0) {
    fuzz::Require(sim->FreeMemoryBytes() == before, "a failed WInit gives back what it took");
    return 0;
  }
  CheckStack();
  // The cap of 400 bounds the time one input takes. The second condition stops when the bytes run
  // out, since each further step would draw only lowest values: operation 0, a WOpen with every
  // coordinate -32768.
  for (int steps = 0; steps < 400 && in.remaining_bytes() > 0; ++steps) {
    Step(in);
    CheckStack();
  }
  WDone();
  // With the stack empty this checks that no slot is still marked in use; the line after it makes
  // sure that the stack really is empty.
  CheckStack();
  fuzz::Require(Windows.stackOrder[0] == kEmptyPosition, "WDone ends every window");
  fuzz::Require(sim->FreeMemoryBytes() == before, "WDone gives back every buffer");
  return 0;
}
