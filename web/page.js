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
// A resume not taken this long after it was asked for (ms) gives way to a
// new context at the next activation; shorter than a second tap, longer than
// the touchend, click (and keydown) that one gesture fires together.
var ECO_RESUME_WAIT_MS = 800;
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

    // The context has run: a later stop is an interruption (a call, the
    // phone's background), taken back at the next activation.
    heard: false,
    // An interruption is being taken back; the game says so once it plays.
    recovering: false,
    // When (performance.now(), ms) an activation asked a stopped context to
    // resume; null when none is pending.
    resumeAskedAt: null,
    voiceUnlocked: false,

    // On a gesture: the context may only sound after one. iOS mutes Web Audio
    // under the silent switch unless the session says it plays media.
    unlock: function () {
        var session = navigator.audioSession;
        if (session && session.type !== 'playback') {
            try {
                session.type = 'playback';
            } catch (e) {
                // An older session that refuses the type plays as before.
            }
        }
        if (!EcoAudio.context) EcoAudio.open();
        if (EcoAudio.context.state !== 'running') EcoAudio.context.resume();
    },

    open: function () {
        var Context = window.AudioContext || window.webkitAudioContext;
        var context = new Context({latencyHint: 'interactive'});
        context.onstatechange = function () {
            if (context !== EcoAudio.context || context.state !== 'running') return;
            EcoAudio.heard = true;
            EcoAudio.resumeAskedAt = null;
            if (!EcoAudio.recovering) return;
            EcoAudio.recovering = false;
            EcoPage.runtime.then(function () { Module._eco_audio_resumed(); });
        };
        EcoAudio.context = context;
    },

    // Every activation of the page (touchend, click, keydown), before its
    // own handler: the first unlocks sound and speech; one after an
    // interruption resumes the context, or builds a new one when the last
    // resume did not take (iOS leaves some "interrupted" for good).
    activated: function () {
        if (!EcoAudio.voiceUnlocked) {
            EcoAudio.voiceUnlocked = true;
            EcoVoice.unlock();
        }
        var context = EcoAudio.context;
        if (!context || !EcoAudio.heard || context.state === 'running') {
            EcoAudio.unlock();
            return;
        }
        var now = performance.now();
        var asked = EcoAudio.resumeAskedAt;
        if (asked !== null && now - asked < ECO_RESUME_WAIT_MS) return;  // the same gesture
        EcoAudio.recovering = true;
        EcoVoice.unlock();
        if (asked !== null || context.state === 'closed') {
            EcoAudio.rebuild();
            return;
        }
        EcoAudio.resumeAskedAt = now;
        EcoAudio.unlock();
    },

    // A new context in place of one that will not play again: the nodes
    // belonged to the old one; the loops (ambience, music) start again on
    // the new one, at full volume.
    rebuild: function () {
        var old = EcoAudio.context;
        var loops = [];
        EcoAudio.channels.forEach(function (chan, n) {
            if (chan && chan.source && chan.source.loop) loops.push([n, chan.id]);
        });
        EcoAudio.channels = [];
        EcoAudio.context = null;
        EcoAudio.resumeAskedAt = null;
        old.onstatechange = null;
        if (old.state !== 'closed') old.close().catch(function () {});
        EcoAudio.unlock();
        loops.forEach(function (loop) { EcoAudio.play(loop[0], loop[1], true); });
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
        chan.id = id;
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
        if (key === 'aim') EcoTouch.aimShown(text);
        else EcoTouch.refresh();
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

// --------------------------------------------------------- touch controls

// Native buttons for phones and tablets, where a screen reader gives a page
// no keys: each activation (a reader's double tap arrives as a click) is one
// tap of a game key, down and up, through EcoPage.pressKey with kind 'touch',
// so the activities cannot tell them from keys.

// Degrees the aim moves per step of the left and right keys.
var ECO_AIM_STEP = 5;

var EcoTouch = {
    // A touch device: shown while a game runs. Elsewhere the keyboard page
    // stays as it was (Tab from the game goes straight to Volver al juego).
    touch: false,
    running: false,
    // The game's aim in degrees as the panel shows it; null while none is.
    aim: null,
    aimText: '',
    // What the text field has handed the game so far.
    sent: '',
    // Enter was given and the game still asks: it holds either a new preset
    // (the next name) or the refused name, so the next edit erases all that
    // was sent (a preset goes whole with the first Backspace) and types anew.
    restart: false,

    element: function (id) { return document.getElementById(id); },

    holds: function (node) {
        var area = EcoTouch.element('touch');
        return !!(area && node && area.contains(node));
    },

    playing: function (running) {
        EcoTouch.running = running;
        EcoTouch.element('touch').hidden = !(running && EcoTouch.touch);
        EcoTouch.refresh();
    },

    touchSeen: function () {
        if (EcoTouch.touch) return;
        EcoTouch.touch = true;
        EcoTouch.playing(EcoTouch.running);
    },

    // One tap of a key, stamped with the activation's time.
    tap: function (code, event) {
        if (!EcoPage.started) return;
        var stamp = event && event.timeStamp !== undefined ? event.timeStamp : performance.now();
        EcoPage.pressKey(code, 'touch', stamp);
        EcoPage.releaseKey(code, 'touch', stamp);
        EcoTouch.refresh();
    },

    clicked: function (event) {
        var button = event.target.closest && event.target.closest('button[data-code]');
        if (button && EcoTouch.holds(button)) EcoTouch.tap(button.dataset.code, event);
    },

    // The panel's aim ("recta hacia el blanco", "10 grados a la izquierda").
    aimShown: function (text) {
        var degrees = /^(\d+) grados a la (derecha|izquierda)$/.exec(text);
        EcoTouch.aimText = text;
        if (text === 'recta hacia el blanco') EcoTouch.aim = 0;
        else if (degrees) EcoTouch.aim = Number(degrees[1]) * (degrees[2] === 'derecha' ? 1 : -1);
        else EcoTouch.aim = null;
        EcoTouch.refresh();
    },

    // A step of the range (a reader's swipe up or down) is as many steps of
    // the aim key as it moved; the range then shows the game's aim, moved or
    // not.
    aimMoved: function (event) {
        var range = EcoTouch.element('touch-aim');
        if (EcoPage.started && EcoTouch.aim !== null && Module._eco_aim_ready() !== 0) {
            var steps = Math.round((Number(range.value) - EcoTouch.aim) / ECO_AIM_STEP);
            for (var i = 0; i < Math.abs(steps); i++) EcoTouch.tap(steps < 0 ? 'ArrowLeft' : 'ArrowRight', event);
        }
        EcoTouch.refresh();
    },

    // The game's state in the controls: the aim and whether it can move,
    // and the text field while the game asks for a name.
    refresh: function () {
        if (!EcoTouch.running || !EcoPage.started) return;
        var range = EcoTouch.element('touch-aim');
        range.disabled = EcoTouch.aim === null || Module._eco_aim_ready() === 0;
        if (EcoTouch.aim !== null) {
            range.value = String(EcoTouch.aim);
            range.setAttribute('aria-valuetext', EcoTouch.aimText);
        } else {
            range.removeAttribute('aria-valuetext');
        }
        var form = EcoTouch.element('touch-text');
        var typing = Module._eco_takes_text() !== 0;
        if (typing === !form.hidden) return;
        var field = EcoTouch.element('touch-text-field');
        var hadFocus = form.contains(document.activeElement);
        form.hidden = !typing;
        field.value = '';
        EcoTouch.sent = '';
        EcoTouch.restart = false;
        // The phone's keyboard opens on the field; once the name is given,
        // the reader's focus goes back to the first control.
        if (typing && EcoTouch.touch) field.focus();
        else if (hadFocus) EcoTouch.element('touch').querySelector('button[data-code]').focus();
    },

    // The field's text against what the game has: the characters that
    // differ (an autocorrected word, a deletion) are erased by Backspace and
    // the new ones typed, each through the keyboard's own path.
    typed: function (event) {
        if (event.isComposing || Module._eco_takes_text() === 0) return;
        var field = EcoTouch.element('touch-text-field');
        var now = Array.from(field.value);
        var before = Array.from(EcoTouch.sent);
        var same = 0;
        while (!EcoTouch.restart && same < now.length && same < before.length && now[same] === before[same]) same++;
        for (var i = same; i < before.length; i++) EcoTouch.tap('Backspace', event);
        for (var j = same; j < now.length; j++) Module._eco_char(now[j].codePointAt(0));
        EcoTouch.sent = field.value;
        EcoTouch.restart = false;
    },

    init: function () {
        var coarse = window.matchMedia && window.matchMedia('(any-pointer: coarse)').matches;
        EcoTouch.touch = !!coarse || navigator.maxTouchPoints > 0;
        document.addEventListener('touchstart', EcoTouch.touchSeen, {capture: true, passive: true});
        var area = EcoTouch.element('touch');
        area.addEventListener('click', EcoTouch.clicked);
        EcoTouch.element('touch-aim').addEventListener('input', EcoTouch.aimMoved);
        var field = EcoTouch.element('touch-text-field');
        field.addEventListener('input', EcoTouch.typed);
        field.addEventListener('compositionend', EcoTouch.typed);
        field.addEventListener('keydown', function (event) {
            if (event.key === 'Escape') EcoTouch.tap('Escape', event);
        });
        EcoTouch.element('touch-text').addEventListener('submit', function (event) {
            event.preventDefault();
            EcoTouch.tap('Enter', event);
            // Still asking: the name shown is selected, and what is typed next
            // replaces it whole, in the field and in the game.
            if (EcoTouch.element('touch-text').hidden) return;
            EcoTouch.restart = true;
            field.select();
        });
        // A name asked for or given, a phase changed: the game speaks.
        new MutationObserver(EcoTouch.refresh).observe(EcoTouch.element('speech'), {childList: true});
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
        // Already done by the gesture's own activation; not twice.
        EcoAudio.activated();
        EcoPage.element('start').hidden = true;
        EcoPage.element('game-area').hidden = false;
        EcoPage.element('resume').hidden = false;
        EcoPage.element('panel').hidden = false;
        EcoTouch.playing(true);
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
            // The touch controls are a way to play, not a way out.
            if (EcoTouch.holds(document.activeElement)) return;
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
        EcoTouch.playing(false);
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
        ['touchend', 'click', 'keydown'].forEach(function (type) {
            document.addEventListener(type, EcoAudio.activated, true);
        });
        EcoTouch.init();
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
