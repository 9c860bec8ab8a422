// The application object: builds the real services and the one window.
//
// The first words wait for neither the sound nor the window: the voice
// connects while the toolkit starts, the host boots (and speaks) before its
// window is made, and the sound module is loaded, the audio output opened
// and the recordings decoded on a worker thread meanwhile. The activities play through a
// stand-in until the engine is handed to the user-interface thread (what
// they set meanwhile, such as the menu music and the volumes, takes effect
// then; a sound of a moment is not played late).

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>

#include "base/random_source.h"
#include "desktop/game_folders.h"
#include "desktop/game_frame.h"
#include "desktop/multiplayer_client.h"
#include "desktop/network_hall_client.h"
#include "desktop/record_files.h"
#include "desktop/sdl_mixer_module.h"
#include "desktop/speech.h"
#include "desktop/stop_signals.h"
#include "desktop/wx_scheduler.h"
#include "records/achievements.h"
#include "records/history.h"
#include "records/settings.h"
#include "sound/audio_engine.h"
#include "sound/deferred_audio.h"

class EcopistaApp : public wxApp {
public:
    bool Initialize(int& arg_count, wxChar** args) override;
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    // SIGTERM, SIGINT or SIGHUP: the window closes as if the player closed it.
    void _close_on_signal();
    // On the user-interface thread once the worker is done: the engine takes
    // the stand-in's place, or the game says why there is no sound and ends.
    void _take_sound();

    SteadyClock clock_;
    std::unique_ptr<WxScheduler> scheduler_;
    std::unique_ptr<SeededRandom> rng_;
    std::unique_ptr<FileRecordStore> records_;
    std::unique_ptr<Speech> speech_;
    DeferredAudio audio_;
    std::future<std::unique_ptr<AudioEngine>> sound_made_;
    std::unique_ptr<AudioEngine> engine_;
    std::unique_ptr<StopSignals> stop_signals_;
    GameFrame* frame_ = nullptr;
    int exit_code_ = EXIT_SUCCESS;
};

bool EcopistaApp::Initialize(int& arg_count, wxChar** args) {
    // The voice connects (and autospawns its daemon) while the toolkit starts.
    speech_ = std::make_unique<Speech>();
    // The window draws nothing with OpenGL, but GTK opens GLX as it starts,
    // which loads the GL driver (with Mesa, LLVM as well): on a loaded
    // machine most of the time to the first word. A choice of the user's own
    // is kept; ours is not handed on to the processes the game starts.
    const bool gl_chosen = std::getenv("GDK_GL") != nullptr;
    if (!gl_chosen) setenv("GDK_GL", "disable", 0);
    const bool started = wxApp::Initialize(arg_count, args);
    if (!gl_chosen) unsetenv("GDK_GL");
    return started;
}

bool EcopistaApp::OnInit() {
    scheduler_ = std::make_unique<WxScheduler>();
    // Taken before SDL starts, which is also told to leave the signals alone.
    stop_signals_ = std::make_unique<StopSignals>([this](int) { scheduler_->post([this] { _close_on_signal(); }); });
    const GameFolders folders = current_game_folders();
    // Before anything is written: what writers killed mid-write left behind.
    // An installed game's folders are made by its first write.
    records_ = std::make_unique<FileRecordStore>(folders.records, folders.settings, !folders.beside_executable);
    const std::vector<std::string> record_names = {SETTINGS_FILE_NAME, HISTORY_FILE_NAME, PROGRESS_FILE_NAME,
                                                   ACHIEVEMENTS_FILE_NAME};
    remove_stale_record_temporaries(records_->dir(), record_names);
    if (records_->settings_dir() != records_->dir())
        remove_stale_record_temporaries(records_->settings_dir(), record_names);
    rng_ = std::make_unique<SeededRandom>(SeededRandom::from_entropy());
    sound_made_ = std::async(std::launch::async, [this, sounds = folders.sounds] {
        std::unique_ptr<AudioEngine> engine;
        try {
            engine = std::make_unique<AudioEngine>(open_sdl_mixer_module(executable_dir()), sounds, *rng_);
        } catch (...) {
            scheduler_->post([this] { _take_sound(); });
            throw;
        }
        scheduler_->post([this] { _take_sound(); });
        return engine;
    });
    HostServices services{
        audio_,
        *speech_,
        clock_,
        *scheduler_,
        *rng_,
        *records_,
        [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            return local;
        },
        [this] { return std::make_shared<NetworkHallClient>(std::make_shared<MultiplayerClient>(*scheduler_)); },
    };
    frame_ = new GameFrame(std::move(services), GameFrame::Boot::before_window);
    // Nothing scheduled by the window may run once it is gone.
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) {
            scheduler_->shutdown();
            frame_ = nullptr;
        }
        event.Skip();
    });
    SetTopWindow(frame_);
    return true;
}

void EcopistaApp::_close_on_signal() {
    if (frame_ != nullptr) frame_->Close(true);
}

void EcopistaApp::_take_sound() {
    try {
        engine_ = sound_made_.get();
    } catch (const std::exception& error) {
        // Without sound the game cannot be played; say why, give the voice
        // a moment to take the message, and stop.
        exit_code_ = EXIT_FAILURE;
        speech_->speak(error.what(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (frame_ != nullptr) frame_->Close(true);
        return;
    }
    audio_.attach(*engine_);
}

int EcopistaApp::OnRun() {
    const int status = wxApp::OnRun();
    return exit_code_ != EXIT_SUCCESS ? exit_code_ : status;
}

int EcopistaApp::OnExit() {
    // The window is gone; release the engine before the voice and timers,
    // once the worker has made it (or given up).
    if (sound_made_.valid()) {
        try {
            engine_ = sound_made_.get();
        } catch (const std::exception&) {
        }
    }
    engine_.reset();
    speech_.reset();
    // A hall visit's goodbye, queued when the window closed, is written by a
    // worker that would not outlive the process.
    MultiplayerClient::finish_sending(std::chrono::milliseconds(500));
    // Signals from here on end the process the usual way.
    stop_signals_.reset();
    scheduler_.reset();
    return wxApp::OnExit();
}

wxIMPLEMENT_APP(EcopistaApp);
