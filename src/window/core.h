// What the configuration window is, whatever toolkit draws it: its texts, colours and geometry,
// the record an Apply sends, and the runner that applies on a worker thread while input waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "buildsettings.h"
#include "error.h"
#include "sealing/config.h"
#include "window/window.h"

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
// The show/hide control at the password entry's right end is named for what pressing it does.
inline constexpr char showPasswordName[] = "Show password";
inline constexpr char hidePasswordName[] = "Hide password";
// What screen readers call the status line's scrolling area in Qt, which the keyboard reaches so
// that a long message can be scrolled; the text inside it is named by its message, as is the
// Win32 status line itself (a live region is said by its name).
inline constexpr char statusAccessibleName[] = "Status";

inline constexpr char iconPath[] = "assets/zel-app-icon-256.png";
inline constexpr char headerPath[] = "assets/header.png";

// "Version " and the applet's version.
std::string versionText();

// What the password toggle is called while the password is shown (or masked).
std::string_view passwordToggleName(bool passwordShown);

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
// The password toggle has no colour of its own: it is drawn in the text colour of the system's
// palette, so that it shows in light and dark palettes alike.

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
// the status band closes the window at its bottom edge. Everything else in the stack has a fixed
// height: the header (100), four gaps of 10, the form rows (5 + 3 × (37 + 5) + 6 paddings), the
// button (37), the band (32) and 8 paddings between the nine bands make 396 of the 415. A 12-unit
// line of text measures lower than 19 in most toolkits, so each window gives it these 19 (the
// text centred in them); otherwise a strip of background shows under the band.
inline constexpr int versionLineHeight = 19;
inline constexpr int statusBandTop =
    versionTop + versionLineHeight + padding + sectionGap + padding;  // 383
inline constexpr int statusBandBottom = statusBandTop + smallestScrollArea;
static_assert(statusBandBottom == windowHeight);
inline constexpr int statusLeft = edgeGap + padding;           // 26
inline constexpr int statusWidth = windowWidth - 2 * edgeGap;  // 716

// ---- Behaviour ----

// The keyboard's walk with Tab: the three entries, the password's show/hide control, the button,
// then the status line (which takes the arrow keys, Home and End to scroll a long message), and
// round to the domain again.
enum class TabStop { Domain, User, Password, PasswordToggle, Button, StatusLine };
inline constexpr TabStop tabOrder[] = {TabStop::Domain,   TabStop::User,
                                       TabStop::Password, TabStop::PasswordToggle,
                                       TabStop::Button,   TabStop::StatusLine};

// The record an Apply sends: the three entries exactly as typed, nothing else carried over.
Config configFromEntries(std::string domain, std::string user, std::string password);

// Where a picture of the window ("assets/..." as given) is read from: the working directory when
// it has it, else the program folder, so that a shortcut or an autostart entry that starts the
// applet in another folder still finds its pictures.
std::filesystem::path assetPath(std::string_view relative);

// The whole icon file "assets/zel-app-icon-256.png", from the working directory or else beside
// the executable; the error names both places.
Result<std::string> readAppIcon();

// The status line shows one line: line breaks in a message become blanks there (the log and
// standard output keep them).
std::string statusLineText(std::string_view message);

// What a failed Apply reports through updateStatus, so that the status line, the debug log and
// standard output all say why: "Error saving config: " and the error's message.
std::string failureText(const Error& error);

// How a status message is to be told to a screen reader: the steps of an Apply once it has
// finished what it is saying, the failure that ends an Apply at once.
enum class Announcement { Polite, Assertive };

// What a toolkit gives the runner.
struct ApplyHooks {
    // The entries' texts as the record to send; called on the window's thread as an Apply starts.
    std::function<Config()> readEntries;
    // Called on the reporting thread with each status message: hands it to the window's thread,
    // which puts statusLineText(message) on the status line and tells screen readers of it.
    std::function<void(std::string, Announcement)> showStatus;
    // Called on the worker when an Apply has ended: makes the window's thread call finishApply().
    std::function<void()> wake;
    // Called on the window's thread when an Apply starts (true) and when the last one has ended
    // with no input left waiting (false): the busy cursor (wait-with-arrow) over the window. A
    // held tap that starts the next Apply calls it with true again, so it must bear repeats;
    // optional.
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

    // The button's tap, and Enter (Return or the keypad's Enter, no modifier held) anywhere in
    // the window, the button being the window's default: starts an Apply, or holds the tap while
    // input is being held. A window that holds its keys itself holds such an Enter as any key,
    // and this runs when it is replayed.
    void requestApply();

    // Holds one input; `replay` handles it again when its turn comes.
    void hold(std::function<void()> replay);

    // After `wake`: ends the Apply and replays held input until one starts an Apply again. The
    // Apply's outcome has been reported by then: the success text, or failureText(error).
    void finishApply();

private:
    void start();

    ApplyFunction apply_;
    ApplyHooks hooks_;
    // Set by the worker around the message that reports a failed Apply, which the status sink
    // (called on the worker, within updateStatus) hands on as assertive.
    std::atomic<bool> reportingFailure_ = false;
    std::thread worker_;
    bool busy_ = false;
    bool replaying_ = false;
    std::deque<std::function<void()>> held_;
};

}  // namespace tolvane::gui
