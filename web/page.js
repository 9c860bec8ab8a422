// The page's side of the browser edition, placed before emscripten's glue
// (--pre-js): it sets up `Module`, loads and decodes the recordings, and
// gives the C++ host its Web Audio mixer (EcoAudio), its two voices
// (EcoVoice) and the page's panel (EcoPanel). Every key goes to the host;
// nothing of the game itself is decided here.

// The rate every recording is decoded at and every buffer made at; the
// engine's SAMPLE_RATE.
var ECO_SAMPLE_RATE = 44100;
var ECO_SOUND_FILES = ['roll.mp3', 'gutter.mp3', 'strike.mp3', 'pins_hit.mp3', 'ball_return.mp3',
                       'crowd_cheer.mp3', 'alley_ambience.mp3', 'menu_music.mp3'];
// The focus taken back is said at most this often (ms).
var ECO_FOCUS_NOTICE_MS = 5000;

function ecoSetState(state) { document.body.dataset.state = state; }

// ------------------------------------------------------------------ sound

var EcoAudio = {
    decoded: {},  // file name -> [left, right] Float32Arrays
    context: null,
    channels: [],
    buffers: new Map(),  // the host's buffer number -> AudioBuffer

    // Fetches and decodes the recordings once, before any gesture: an
    // offline context decodes at the engine's rate without an output.
    load: function () {
        var decoder = new OfflineAudioContext(2, 1, ECO_SAMPLE_RATE);
        return Promise.all(ECO_SOUND_FILES.map(function (name) {
            return fetch('sounds/' + name).then(function (response) {
                if (!response.ok) throw new Error('sounds/' + name + ': ' + response.status);
                return response.arrayBuffer();
            }).then(function (bytes) {
                // decodeAudioData detaches what it is given.
                return decoder.decodeAudioData(bytes.slice(0));
            }).then(function (audio) {
                var left = audio.getChannelData(0);
                var right = audio.numberOfChannels > 1 ? audio.getChannelData(1) : left;
                EcoAudio.decoded[name] = [left, right];
            });
        }));
    },

    decodedFrames: function (name) {
        var sound = EcoAudio.decoded[name];
        return sound ? sound[0].length : 0;
    },

    // Interleaved signed 16-bit stereo into heap16 from index `at`.
    copyDecoded: function (name, heap16, at) {
        var sound = EcoAudio.decoded[name];
        var left = sound[0], right = sound[1];
        for (var i = 0; i < left.length; i++) {
            heap16[at + 2 * i] = Math.max(-32768, Math.min(32767, Math.round(left[i] * 32767)));
            heap16[at + 2 * i + 1] = Math.max(-32768, Math.min(32767, Math.round(right[i] * 32767)));
        }
    },

    // On the first gesture (Empezar): the context may only sound after one.
    unlock: function () {
        if (!EcoAudio.context) {
            var Context = window.AudioContext || window.webkitAudioContext;
            EcoAudio.context = new Context({latencyHint: 'interactive'});
        }
        if (EcoAudio.context.state !== 'running') EcoAudio.context.resume();
    },

    // A channel: its source goes through a splitter to one gain per ear,
    // merged back to stereo.
    channel: function (n) {
        var chan = EcoAudio.channels[n];
        if (chan) return chan;
        var context = EcoAudio.context;
        chan = {
            splitter: context.createChannelSplitter(2),
            left: context.createGain(),
            right: context.createGain(),
            merger: context.createChannelMerger(2),
            source: null,
            // A rendered sound's later pieces, each waiting for its time or
            // sounding, and what is known of the sound while it comes in.
            queued: [],
            pieces: null,
        };
        chan.splitter.connect(chan.left, 0);
        chan.splitter.connect(chan.right, 1);
        chan.left.connect(chan.merger, 0, 0);
        chan.right.connect(chan.merger, 0, 1);
        chan.merger.connect(context.destination);
        EcoAudio.channels[n] = chan;
        return chan;
    },

    // samples: interleaved int16 stereo (a view of the wasm heap, copied).
    makeBuffer: function (id, samples) {
        var frames = samples.length / 2;
        var buffer = EcoAudio.context.createBuffer(2, Math.max(frames, 1), ECO_SAMPLE_RATE);
        var left = buffer.getChannelData(0), right = buffer.getChannelData(1);
        for (var i = 0; i < frames; i++) {
            left[i] = samples[2 * i] / 32768;
            right[i] = samples[2 * i + 1] / 32768;
        }
        EcoAudio.buffers.set(id, buffer);
    },

    forgetBuffer: function (id) { EcoAudio.buffers.delete(id); },

    play: function (n, id, loop) {
        var buffer = EcoAudio.buffers.get(id);
        if (!EcoAudio.context || !buffer) return;
        var chan = EcoAudio.channel(n);
        EcoAudio.stop(n);
        // A new sound starts at full volume, as on the desktop's mixer.
        var now = EcoAudio.context.currentTime;
        [chan.left.gain, chan.right.gain].forEach(function (gain) {
            gain.cancelScheduledValues(now);
            gain.setValueAtTime(1, now);
        });
        var source = EcoAudio.context.createBufferSource();
        source.buffer = buffer;
        source.loop = !!loop;
        source.connect(chan.splitter);
        source.onended = function () {
            if (chan.source === source) chan.source = null;
            source.disconnect();
        };
        chan.source = source;
        chan.startedAt = EcoAudio.context.currentTime;
        source.start(chan.startedAt);
    },

    // A sound of `frames` frames rendered piece by piece: its first piece
    // starts now, and each later one is queued (queuePiece) to follow it
    // sample for sample on the audio clock.
    playFirstPiece: function (n, id, frames) {
        var buffer = EcoAudio.buffers.get(id);
        EcoAudio.play(n, id, false);
        EcoAudio.buffers.delete(id);
        var chan = EcoAudio.channels[n];
        if (!chan || !chan.source) return;
        chan.pieces = {start: chan.startedAt, parts: [buffer], frames: frames};
    },

    // atFrame: where the piece begins in the whole sound. After the last
    // piece, a looping sound goes on from its end as one buffer of it all.
    queuePiece: function (n, id, atFrame, last, loop) {
        var buffer = EcoAudio.buffers.get(id);
        EcoAudio.buffers.delete(id);
        var chan = EcoAudio.channels[n];
        var pieces = chan && chan.pieces;
        if (!buffer || !pieces) return;
        pieces.parts.push(buffer);
        EcoAudio.startQueued(chan, buffer, pieces.start + atFrame / ECO_SAMPLE_RATE, false);
        if (!last) return;
        chan.pieces = null;
        if (!loop) return;
        var whole = EcoAudio.context.createBuffer(2, pieces.frames, ECO_SAMPLE_RATE);
        var at = 0;
        pieces.parts.forEach(function (part) {
            whole.copyToChannel(part.getChannelData(0), 0, at);
            whole.copyToChannel(part.getChannelData(1), 1, at);
            at += part.length;
        });
        EcoAudio.startQueued(chan, whole, pieces.start + pieces.frames / ECO_SAMPLE_RATE, true);
    },

    startQueued: function (chan, buffer, when, loop) {
        var source = EcoAudio.context.createBufferSource();
        source.buffer = buffer;
        source.loop = loop;
        source.connect(chan.splitter);
        source.onended = function () {
            var i = chan.queued.indexOf(source);
            if (i >= 0) chan.queued.splice(i, 1);
            source.disconnect();
        };
        chan.queued.push(source);
        source.start(when);
    },

    stop: function (n) {
        var chan = EcoAudio.channels[n];
        if (!chan) return;
        chan.pieces = null;
        chan.queued.splice(0).forEach(function (queued) {
            queued.onended = null;
            queued.stop();
            queued.disconnect();
        });
        if (!chan.source) return;
        var source = chan.source;
        chan.source = null;
        source.onended = null;
        source.stop();
        source.disconnect();
    },

    playing: function (n) {
        var chan = EcoAudio.channels[n];
        return !!(chan && (chan.source || chan.queued.length));
    },

    // Each ear moves evenly from where it stands to its new volume over
    // `seconds` (at once when 0), with no step that would click.
    ramp: function (n, left, right, seconds) {
        if (!EcoAudio.context) return;
        var chan = EcoAudio.channel(n);
        var now = EcoAudio.context.currentTime;
        [[chan.left.gain, left], [chan.right.gain, right]].forEach(function (pair) {
            var gain = pair[0];
            var from = gain.value;
            gain.cancelScheduledValues(now);
            gain.setValueAtTime(seconds > 0 ? from : pair[1], now);
            if (seconds > 0) gain.linearRampToValueAtTime(pair[1], now + seconds);
        });
    },
};

// ----------------------------------------------------------------- voices

var EcoVoice = {
    paragraphs: new Map(),  // the host's paragraph number -> <p>
    utterances: new Map(),  // the host's utterance number -> utterance
    voice: null,

    // "Lector de pantalla": a new paragraph of the polite live region.
    append: function (n, text) {
        var p = document.createElement('p');
        p.textContent = text;
        document.getElementById('speech').appendChild(p);
        EcoVoice.paragraphs.set(n, p);
    },

    remove: function (n) {
        var p = EcoVoice.paragraphs.get(n);
        if (!p) return;
        EcoVoice.paragraphs.delete(n);
        p.remove();
    },

    // The first Spanish voice; chosen again whenever the list changes (it
    // comes late, and may change), and the host told whether there is one:
    // the game offers the browser's voice only then.
    chooseVoice: function () {
        var voices = (window.speechSynthesis && speechSynthesis.getVoices()) || [];
        EcoVoice.voice = null;
        for (var i = 0; i < voices.length; i++) {
            if (/^es/i.test(voices[i].lang)) {
                EcoVoice.voice = voices[i];
                break;
            }
        }
        var available = EcoVoice.voice ? 1 : 0;
        EcoPage.runtime.then(function () { Module._eco_browser_voice(available); });
    },

    // speak() is refused before a gesture: Empezar says nothing once.
    unlock: function () {
        if (!window.speechSynthesis) return;
        var silence = new SpeechSynthesisUtterance('');
        silence.lang = 'es-ES';
        silence.volume = 0;
        speechSynthesis.speak(silence);
    },

    // "Voz del navegador": one utterance; its start, and its end or error,
    // go back to the host. Each is kept until then: an utterance nothing
    // refers to may be collected before its events fire.
    speak: function (n, text, rate) {
        if (!window.speechSynthesis) {
            setTimeout(function () { Module._eco_utterance_done(n, 2); }, 0);
            return;
        }
        var utterance = new SpeechSynthesisUtterance(text);
        utterance.lang = 'es-ES';
        if (EcoVoice.voice) utterance.voice = EcoVoice.voice;
        utterance.rate = rate;
        // 0 said, 1 cut by a cancel(), 2 failed.
        var done = function (how) {
            if (!EcoVoice.utterances.has(n)) return;
            EcoVoice.utterances.delete(n);
            Module._eco_utterance_done(n, how);
        };
        utterance.onstart = function () {
            if (EcoVoice.utterances.has(n)) Module._eco_utterance_started(n);
        };
        utterance.onend = function () { done(0); };
        utterance.onerror = function (event) {
            var cut = event && (event.error === 'interrupted' || event.error === 'canceled');
            done(cut ? 1 : 2);
        };
        EcoVoice.utterances.set(n, utterance);
        try {
            speechSynthesis.speak(utterance);
        } catch (error) {
            setTimeout(function () { done(2); }, 0);
        }
    },

    cancel: function () {
        if (window.speechSynthesis) speechSynthesis.cancel();
    },
};

// The page could not load the game: an alert, made only now (an empty
// alert is announced by some readers as a bare "notification").
function ecoShowLoadError(text) {
    var alert = document.createElement('p');
    alert.id = 'load-error';
    alert.setAttribute('role', 'alert');
    alert.textContent = text;
    document.getElementById('start').after(alert);
}

// ------------------------------------------------------------------ panel

var EcoPanel = {
    addField: function (key, caption, value) {
        var fields = document.getElementById('panel-fields');
        var dt = document.createElement('dt');
        dt.textContent = caption;
        var dd = document.createElement('dd');
        dd.dataset.key = key;
        dd.textContent = value;
        fields.appendChild(dt);
        fields.appendChild(dd);
    },

    setField: function (key, text) {
        var dd = document.querySelector('#panel-fields dd[data-key="' + key + '"]');
        if (dd) dd.textContent = text;
    },

    setList: function (text) {
        var list = document.getElementById('panel-list');
        list.textContent = text;
        list.hidden = text === '';
    },
};

// ---------------------------------------------------------------- records

var EcoFiles = {
    download: function (text) {
        var url = URL.createObjectURL(new Blob([text], {type: 'application/json'}));
        var link = document.createElement('a');
        link.href = url;
        link.download = 'ecopista-registros.json';
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
    },

    // The browser's file picker; its dialog takes the focus, which the game
    // does not take back (nor say so) until the player has chosen or given up.
    pick: function () {
        var input = document.getElementById('records-file');
        input.value = '';
        EcoPage.picking = true;
        input.click();
    },

    picked: function () {
        EcoPage.picking = false;
        var input = document.getElementById('records-file');
        var file = input.files && input.files[0];
        if (!file) return;
        var reader = new FileReader();
        reader.onload = function () {
            var text = String(reader.result);
            var size = lengthBytesUTF8(text);
            stringToUTF8(text, Module._eco_file_buffer(size), size + 1);
            Module._eco_file_picked();
        };
        reader.readAsText(file);
    },

    gaveUp: function () {
        EcoPage.picking = false;
        EcoPage.focusLost();
    },
};

// --------------------------------------------------------------- the page

// Set across the reload that "Volver a empezar" makes: the new page puts the
// focus on Empezar once it can start.
var ECO_RESTART_KEY = 'ecopista-restart';

var EcoPage = {
    started: false,
    picking: false,
    // The player chose to leave the game region (Tab, a click elsewhere):
    // the focus is not taken back until the region has it again.
    leaving: false,
    lastFocusNotice: -Infinity,

    // Calls an exported function with a string argument on the wasm stack.
    callWithText: function (name, text, more) {
        return Module.ccall(name, 'number', ['string'].concat(more.map(function () { return 'number'; })),
                            [text].concat(more));
    },

    element: function (id) { return document.getElementById(id); },

    start: function () {
        if (document.body.dataset.state === 'ended') {
            // A game left with Salir cannot be resumed in place: a fresh page
            // is a fresh game, and the records are already stored.
            try {
                sessionStorage.setItem(ECO_RESTART_KEY, '1');
            } catch (e) {
                // Without session storage the player finds Empezar by Tab.
            }
            location.reload();
            return;
        }
        if (EcoPage.started) return;
        EcoPage.started = true;
        EcoAudio.unlock();
        EcoVoice.unlock();
        EcoPage.element('start').hidden = true;
        EcoPage.element('game-area').hidden = false;
        EcoPage.element('resume').hidden = false;
        EcoPage.element('panel').hidden = false;
        EcoPage.element('game').focus();
        ecoSetState('playing');
        Module._eco_start();
    },

    resume: function () {
        if (EcoPage.started) EcoPage.element('game').focus();
    },

    // Every press of a game key, from the keyboard or from the touch
    // controls, goes through these two. code: a KeyboardEvent.code
    // ("Space"); kind: 'key' or 'touch'; eventTimeStamp: the event's
    // timeStamp, ms on performance.now()'s clock. True when the code is a
    // key of the game (its default action is then the game's).
    pressKey: function (code, kind, eventTimeStamp) {
        return EcoPage.callWithText('eco_key_down', code, [kind === 'touch' ? 1 : 0,
                                                          EcoPage.gameTime(eventTimeStamp)]) !== 0;
    },

    releaseKey: function (code, kind, eventTimeStamp) {
        EcoPage.callWithText('eco_key_up', code, []);
    },

    // Where the game's clock (performance.now(), ms) places an event of
    // time eventTimeStamp: the moment of the event, not of its handler, less
    // the time the audio output takes from a buffer's start to the ear (from
    // the context's output timestamp), so that a tap is measured against the
    // tick as it was heard. NaN when the event has no usable time: the game
    // then takes the moment it handles the press.
    gameTime: function (eventTimeStamp) {
        var now = performance.now();
        if (typeof eventTimeStamp !== 'number' || !(eventTimeStamp > 0) || eventTimeStamp > now) return NaN;
        var context = EcoAudio.context;
        if (!context || context.state !== 'running' || !context.getOutputTimestamp) return eventTimeStamp;
        var output = context.getOutputTimestamp();
        if (!(output.performanceTime > 0)) return eventTimeStamp;
        // The same context time is heard at output.performanceTime and
        // scheduled now: the difference of the two clocks' offsets.
        var lag = (output.performanceTime - 1000 * output.contextTime) - (now - 1000 * context.currentTime);
        return lag > 0 && lag < 1000 ? eventTimeStamp - lag : eventTimeStamp;
    },

    keyDown: function (event) {
        if (!EcoPage.started) return;
        // The browser's and the system's shortcuts stay theirs; Control
        // alone is the game's (it silences the voice).
        var control = event.code === 'ControlLeft' || event.code === 'ControlRight';
        if (event.altKey || event.metaKey || (event.ctrlKey && !control)) return;
        var typing = Module._eco_takes_text() !== 0;
        var used = EcoPage.pressKey(event.code, 'key', event.timeStamp);
        // Tab is never the game's: it is the stated way out of the region.
        if (event.code === 'Tab' && !used) {
            EcoPage.leaving = true;
            return;
        }
        // A character typed (one code point) while a name is being typed.
        var typed = typing && Array.from(event.key).length === 1;
        if (typed && Module._eco_takes_text() !== 0) Module._eco_char(event.key.codePointAt(0));
        if (used || typed) event.preventDefault();
    },

    keyUp: function (event) {
        if (!EcoPage.started) return;
        EcoPage.releaseKey(event.code, 'key', event.timeStamp);
    },

    // A pointer pressed outside the region is the player (or a helper)
    // choosing to go elsewhere.
    pointerDown: function (event) {
        if (EcoPage.started && !EcoPage.element('game').contains(event.target)) EcoPage.leaving = true;
    },

    regionFocused: function () { EcoPage.leaving = false; },

    // While a game runs, a focus lost without the player's choice (a reader
    // moving its own caret, an element that vanished) comes back on the next
    // tick, and the player is told, with the way out (not more than every few
    // seconds). A focus the player moved on purpose stays where it went.
    focusLost: function () {
        if (!EcoPage.started || EcoPage.picking || EcoPage.leaving) return;
        setTimeout(function () {
            var game = EcoPage.element('game');
            if (!EcoPage.started || EcoPage.leaving || document.activeElement === game) return;
            game.focus();
            var now = performance.now();
            if (now - EcoPage.lastFocusNotice < ECO_FOCUS_NOTICE_MS) return;
            EcoPage.lastFocusNotice = now;
            Module._eco_focus_regained();
        }, 0);
    },

    // The game was left (Salir): the page says so, and its button starts
    // again; the keys are no longer the game's.
    ended: function () {
        EcoPage.started = false;
        ecoSetState('ended');
        EcoPage.element('game-area').hidden = true;
        EcoPage.element('resume').hidden = true;
        EcoPage.element('ended').hidden = false;
        var start = EcoPage.element('start');
        start.textContent = 'Volver a empezar';
        start.hidden = false;
        start.disabled = false;
        start.focus();
    },

    init: function () {
        ecoSetState('loading');
        var start = EcoPage.element('start');
        var game = EcoPage.element('game');
        start.disabled = true;
        start.addEventListener('click', EcoPage.start);
        EcoPage.element('resume').addEventListener('click', EcoPage.resume);
        game.addEventListener('keydown', EcoPage.keyDown);
        game.addEventListener('keyup', EcoPage.keyUp);
        game.addEventListener('blur', EcoPage.focusLost);
        game.addEventListener('focus', EcoPage.regionFocused);
        document.addEventListener('pointerdown', EcoPage.pointerDown, true);
        var records = EcoPage.element('records-file');
        records.addEventListener('change', EcoFiles.picked);
        records.addEventListener('cancel', EcoFiles.gaveUp);
        Promise.all([EcoPage.runtime, EcoAudio.load()]).then(function () {
            // The engine copies what it needs; a failure is said on start.
            Module._eco_audio_ready();
            EcoAudio.decoded = {};
            start.disabled = false;
            ecoSetState('ready');
            var restarting = false;
            try {
                restarting = sessionStorage.getItem(ECO_RESTART_KEY) === '1';
                sessionStorage.removeItem(ECO_RESTART_KEY);
            } catch (e) {
                restarting = false;
            }
            if (restarting) start.focus();
        }, function (error) {
            ecoShowLoadError('No se pudo cargar el juego: ' + error.message +
                             '. Recarga la página para intentarlo de nuevo.');
            ecoSetState('error');
        });
    },
};

Module.locateFile = function (path) { return path; };
// Set before the glue below can initialise the runtime.
EcoPage.runtime = new Promise(function (resolve) { Module.onRuntimeInitialized = resolve; });
EcoVoice.chooseVoice();
if (window.speechSynthesis) speechSynthesis.addEventListener('voiceschanged', EcoVoice.chooseVoice);
if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', EcoPage.init);
} else {
    EcoPage.init();
}
