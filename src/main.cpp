// The application object: builds the real services and the one window.

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/textdlg.h>

#include "achievements.h"
#include "audio_engine.h"
#include "game_frame.h"
#include "history.h"
#include "multiplayer_client.h"
#include "paths.h"
#include "random_source.h"
#include "record_file.h"
#include "settings.h"
#include "speech.h"
#include "wx_scheduler.h"

class EcopistaApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    SteadyClock clock_;
    std::unique_ptr<WxScheduler> scheduler_;
    std::unique_ptr<SeededRandom> rng_;
    std::unique_ptr<Speech> speech_;
    std::unique_ptr<AudioEngine> audio_;
    GameFrame* frame_ = nullptr;
};

bool EcopistaApp::OnInit() {
    // Before anything is written: what writers killed mid-write left behind.
    remove_stale_record_temporaries(data_dir(),
                                    {SETTINGS_FILE_NAME, HISTORY_FILE_NAME, PROGRESS_FILE_NAME, ACHIEVEMENTS_FILE_NAME});
    scheduler_ = std::make_unique<WxScheduler>();
    rng_ = std::make_unique<SeededRandom>(SeededRandom::from_entropy());
    speech_ = std::make_unique<Speech>();
    try {
        audio_ = std::make_unique<AudioEngine>(sound_dir(), *rng_);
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
        data_dir(),
        [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            return local;
        },
        [this]() -> std::optional<std::string> {
            wxTextEntryDialog dialog(frame_,
                                     wxString::FromUTF8("Elige un apodo para el multijugador (se guarda para la "
                                                        "próxima vez):"),
                                     wxString::FromUTF8("Multijugador"), wxString::FromUTF8("Jugador"));
            if (dialog.ShowModal() != wxID_OK) return std::nullopt;
            return dialog.GetValue().utf8_string();
        },
        [this] { return std::make_shared<MultiplayerClient>(*scheduler_); },
    };
    frame_ = new GameFrame(std::move(services));
    // Nothing scheduled by the window may run once it is gone.
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) scheduler_->shutdown();
        event.Skip();
    });
    SetTopWindow(frame_);
    return true;
}

int EcopistaApp::OnExit() {
    // The window is gone; release the engine before the voice and timers.
    audio_.reset();
    speech_.reset();
    scheduler_.reset();
    return wxApp::OnExit();
}

wxIMPLEMENT_APP(EcopistaApp);
