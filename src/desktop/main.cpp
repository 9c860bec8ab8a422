// The application object: builds the real services and the one window.

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>

#include "desktop/audio_sdl_mixer.h"
#include "desktop/game_folders.h"
#include "desktop/game_frame.h"
#include "desktop/multiplayer_client.h"
#include "desktop/network_hall_client.h"
#include "desktop/record_files.h"
#include "desktop/speech.h"
#include "desktop/stop_signals.h"
#include "desktop/wx_scheduler.h"
#include "records/achievements.h"
#include "records/history.h"
#include "records/settings.h"
#include "rules/random_source.h"
#include "sound/audio_engine.h"

class EcopistaApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    // SIGTERM, SIGINT or SIGHUP: the window closes as if the player closed it.
    void _close_on_signal();

    SteadyClock clock_;
    std::unique_ptr<WxScheduler> scheduler_;
    std::unique_ptr<SeededRandom> rng_;
    std::unique_ptr<FileRecordStore> records_;
    std::unique_ptr<Speech> speech_;
    std::unique_ptr<AudioEngine> audio_;
    std::unique_ptr<StopSignals> stop_signals_;
    GameFrame* frame_ = nullptr;
};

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
    speech_ = std::make_unique<Speech>();
    try {
        audio_ = std::make_unique<AudioEngine>(std::make_unique<audio_engine::SdlMixerBackend>(), folders.sounds, *rng_);
    } catch (const std::exception& error) {
        // Without sound the game cannot be played; say why, give the voice
        // a moment to take the message, and stop.
        speech_->speak(error.what(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return false;
    }
    FrameServices services{
        *audio_,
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
    frame_ = new GameFrame(std::move(services));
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

int EcopistaApp::OnExit() {
    // The window is gone; release the engine before the voice and timers.
    audio_.reset();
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
