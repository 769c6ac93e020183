// What the configuration window is, whatever toolkit draws it: its texts, colours and geometry,
// the record an Apply sends, and the runner that applies on a worker thread while input waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "buildsettings.h"
#include "config.h"
#include "error.h"
#include "gui.h"

namespace tolvane::gui {

// ---- Texts ----

inline constexpr char windowTitle[] = "Quorvan Phone System Tolvane Provisioning";
inline constexpr char domainLabel[] = "Phone System Domain:";
inline constexpr char userLabel[] = "SIP Username:";
inline constexpr char passwordLabel[] = "SIP Password:";
inline constexpr char domainPlaceholder[] = "Enter your Quorvan Phone System Domain";
inline constexpr char userPlaceholder[] = "Enter your SIP username";
inline constexpr char passwordPlaceholder[] = "Enter your SIP password";
// What screen readers call the entries: their labels without the colon.
inline constexpr char domainAccessibleName[] = "Phone System Domain";
inline constexpr char userAccessibleName[] = "SIP Username";
inline constexpr char passwordAccessibleName[] = "SIP Password";
inline constexpr char buttonText[] = "Apply Configuration";
inline constexpr char readyText[] = "Ready to apply configuration";
inline constexpr char successText[] =
    "Config saved successfully - You can now close this application!";
inline constexpr char errorPrefix[] = "Error saving config: ";

inline constexpr char iconPath[] = "assets/zel-app-icon-256.png";
inline constexpr char headerPath[] = "assets/header.png";

// "Version " and the applet's version.
std::string versionText();

// ---- Colours ----

struct Colour {
    std::uint8_t Red, Green, Blue;
};

inline constexpr Colour appBackgroundColour{222, 222, 222};
inline constexpr Colour headerColour{169, 169, 169};
inline constexpr Colour statusColour{88, 88, 88};
inline constexpr Colour labelColour{40, 40, 40};
inline constexpr Colour versionColour{128, 128, 128};
inline constexpr Colour statusTextColour{255, 255, 255};

// ---- Geometry, in device-independent units (each toolkit scales them) ----

// One padding between neighbours in every box, none around a box.
inline constexpr int padding = 4;
inline constexpr int headerHeight = 100;
inline constexpr int statusBandHeight = 30;
// A scroll container is never lower than this, so the status band comes out 32 high.
inline constexpr int smallestScrollArea = 32;
inline constexpr int edgeGap = 22;
inline constexpr int labelGap = 67;
inline constexpr int labelWidth = 270;
inline constexpr int inputWidth = 394;
inline constexpr int rowGap = 5;
inline constexpr int sectionGap = 10;
inline constexpr int standardTextSize = 14;
inline constexpr int versionTextSize = 12;
// The window's fixed height was laid out for entries and a button this high (text and an inner
// margin of 8 above and below).
inline constexpr int controlHeight = 37;

// Where the stack of bands and rows puts each object, top to bottom: each value follows from the
// ones before it, so a toolkit that places objects itself gets the same window as one that lays
// out boxes.
inline constexpr int labelLeft = labelGap + padding;        // 71
inline constexpr int inputLeft = labelWidth + 2 * padding;  // 278
inline constexpr int inputRight = inputLeft + inputWidth;   // 672
inline constexpr int buttonLeft = labelWidth + padding;     // 274
inline constexpr int firstRowTop = headerHeight + padding + sectionGap + padding + rowGap + padding;
inline constexpr int rowPitch = controlHeight + padding + rowGap + padding;
inline constexpr int buttonTop = firstRowTop + 3 * rowPitch + sectionGap + padding;  // 291
inline constexpr int versionTop = buttonTop + controlHeight + padding + sectionGap + padding;
// The window's fixed height holds the stack exactly when the version line is this high, so that
// the status band closes the window at its bottom edge.
inline constexpr int versionLineHeight = 19;
inline constexpr int statusBandTop =
    versionTop + versionLineHeight + padding + sectionGap + padding;  // 383
inline constexpr int statusBandBottom = statusBandTop + smallestScrollArea;
static_assert(statusBandBottom == windowHeight);
inline constexpr int statusLeft = edgeGap + padding;           // 26
inline constexpr int statusWidth = windowWidth - 2 * edgeGap;  // 716

// ---- Behaviour ----

// The record an Apply sends: the three entries exactly as typed, nothing else carried over.
Config configFromEntries(std::string domain, std::string user, std::string password);

// The whole icon file "assets/zel-app-icon-256.png" in the working directory; the error names
// the path.
Result<std::string> readAppIcon();

// The status line shows one line: line breaks in a message become blanks there (the log and
// standard output keep them).
std::string statusLineText(std::string_view message);

// What a toolkit gives the runner.
struct ApplyHooks {
    // The entries' texts as the record to send; called on the window's thread as an Apply starts.
    std::function<Config()> readEntries;
    // Called on the reporting thread with each status message: hands it to the window's thread,
    // which puts statusLineText(message) on the status line.
    std::function<void(std::string)> showStatus;
    // Called on the worker when an Apply has ended: makes the window's thread call finishApply().
    std::function<void()> wake;
    // Called on the window's thread when an Apply starts (true) and when the last one has ended
    // with no input left waiting (false): the busy cursor.
    std::function<void(bool)> busyChanged;
};

// Runs each Apply on a worker thread so that the window keeps painting, and holds the keys and
// clicks that reach the window meanwhile, replaying them in arrival order when the Apply ends. A
// held tap on the button thus starts the next Apply only after the current one, reading the
// entries as they are then. Every member but the constructor's hooks runs on the window's thread.
class ApplyRunner {
public:
    ApplyRunner(ApplyFunction apply, ApplyHooks hooks);
    // Waits for a running Apply and stops delivering status messages.
    ~ApplyRunner();
    ApplyRunner(const ApplyRunner&) = delete;
    ApplyRunner& operator=(const ApplyRunner&) = delete;

    bool busy() const { return busy_; }

    // Whether input to the window must be held now: an Apply runs, or held input still waits its
    // turn. False while held input is being replayed.
    bool holding() const { return (busy_ || !held_.empty()) && !replaying_; }

    // The button's tap: starts an Apply, or holds the tap while input is being held.
    void requestApply();

    // Holds one input; `replay` handles it again when its turn comes.
    void hold(std::function<void()> replay);

    // After `wake`: ends the Apply and replays held input until one starts an Apply again.
    void finishApply();

private:
    void start();

    ApplyFunction apply_;
    ApplyHooks hooks_;
    std::thread worker_;
    bool busy_ = false;
    bool replaying_ = false;
    std::deque<std::function<void()>> held_;
};

}  // namespace tolvane::gui
