// What the tests put into every page before its own scripts run
// (page.evaluateOnNewDocument). It runs inside the page: it may use nothing
// from this module's scope, only its argument.
//
// It leaves in `window.__eco`:
//   live   every <p> added to #speech: {text, t} (t: performance.now() ms)
//   speech every utterance given to the recording speechSynthesis:
//          {text, lang, rate, voice, queuedAt, startedAt, endedAt,
//           outcome: 'end' | 'interrupted' | 'error' | null, cutByKey}
//   voiceQuietSince  performance.now() when the recording voice last fell
//          silent with nothing queued; null while it speaks
//   keys   every keydown seen first by the window: {code, t}
//   starts every AudioBufferSourceNode.start(): {t, at, duration, inKey}
//          (at: performance.now() ms when the buffer begins to sound;
//          inKey: started within a key event's handler)
//   loud   every poll of the output tap that found a sample above silence:
//          {t, peak}
//
// options.voices: the voices the recording speechSynthesis lists once they
// arrive, [{name, lang}]; a Spanish one when not given.
// options.speechFault: 'error' (every utterance fails with
// "synthesis-failed") or 'nostart' (utterances never start nor end).
export function installProbes(options) {
    if (!/^https?:$/.test(location.protocol)) return;
    const eco = (window.__eco = { live: [], speech: [], keys: [], starts: [], loud: [], voiceQuietSince: 0 });

    if (options && options.seed) {
        for (const [key, value] of Object.entries(options.seed)) {
            try {
                if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
            } catch (e) {
                // A page without storage runs the tests without the seed.
            }
        }
    }

    window.addEventListener('keydown', (e) => eco.keys.push({ code: e.code, t: performance.now() }), true);

    // ---------------------------------------------------------- live region
    new MutationObserver((mutations) => {
        for (const m of mutations) {
            for (const node of m.addedNodes) {
                if (node.nodeName === 'P' && node.parentElement && node.parentElement.id === 'speech') {
                    eco.live.push({ text: node.textContent, t: performance.now() });
                }
            }
        }
    }).observe(document, { childList: true, subtree: true });

    // ------------------------------------------------------ speech synthesis
    // Takes as long as a voice would: 60 ms a character at rate 1.
    const MS_PER_CHAR = 60;
    const voices = ((options && options.voices) || [{ name: 'Voz de prueba española', lang: 'es-ES' }]).map((v, i) =>
        Object.freeze({ name: v.name, lang: v.lang, voiceURI: `prueba-${v.lang}`, localService: true, default: i === 0 }),
    );
    const fault = options && options.speechFault;

    function fire(target, type, event) {
        const handler = target['on' + type];
        if (typeof handler === 'function') handler.call(target, event);
        for (const listener of (target.__listeners && target.__listeners[type]) || []) listener.call(target, event);
    }
    function listenable(proto) {
        proto.addEventListener = function (type, fn) {
            this.__listeners = this.__listeners || {};
            (this.__listeners[type] = this.__listeners[type] || []).push(fn);
        };
        proto.removeEventListener = function (type, fn) {
            const list = this.__listeners && this.__listeners[type];
            if (list && list.includes(fn)) list.splice(list.indexOf(fn), 1);
        };
    }

    class RecordingUtterance {
        constructor(text) {
            this.text = text === undefined ? '' : String(text);
            this.lang = '';
            this.rate = 1;
            this.pitch = 1;
            this.volume = 1;
            this.voice = null;
            this.onstart = this.onend = this.onerror = this.onboundary = this.onpause = this.onresume = null;
            this.onmark = null;
        }
    }
    listenable(RecordingUtterance.prototype);

    const queue = [];
    let current = null;
    let timer = null;
    let voicesAnnounced = false;

    const synth = {
        onvoiceschanged: null,
        get speaking() {
            return current !== null;
        },
        get pending() {
            return queue.length > 0;
        },
        paused: false,
        getVoices() {
            return voicesAnnounced ? voices.slice() : [];
        },
        speak(utterance) {
            const record = {
                text: String(utterance.text),
                lang: utterance.lang,
                rate: utterance.rate,
                voice: utterance.voice ? utterance.voice.name : null,
                queuedAt: performance.now(),
                startedAt: null,
                endedAt: null,
                outcome: null,
                cutByKey: false,
            };
            eco.speech.push(record);
            eco.voiceQuietSince = null;
            queue.push({ utterance, record });
            if (!current) next();
        },
        cancel() {
            // Called while a key event is being dispatched, or within 50 ms of
            // a key for a page that handles its keys a moment later: the
            // player's key cut what was being said.
            const lastKey = eco.keys.length ? eco.keys[eco.keys.length - 1].t : -Infinity;
            const byKey = !!(window.event && /^key/.test(window.event.type)) || performance.now() - lastKey < 50;
            const dropped = current ? [current, ...queue] : [...queue];
            queue.length = 0;
            clearTimeout(timer);
            current = null;
            eco.voiceQuietSince = performance.now();
            for (const item of dropped) {
                item.record.outcome = 'interrupted';
                item.record.cutByKey = byKey;
                item.record.endedAt = performance.now();
                fire(item.utterance, 'error', {
                    type: 'error',
                    error: 'interrupted',
                    utterance: item.utterance,
                    charIndex: 0,
                    elapsedTime: 0,
                });
            }
        },
        pause() {},
        resume() {},
    };
    listenable(synth);

    function next() {
        const item = queue.shift();
        if (!item) {
            eco.voiceQuietSince = performance.now();
            return;
        }
        current = item;
        const { utterance, record } = item;
        record.startedAt = performance.now();
        record.lang = utterance.lang;
        record.rate = utterance.rate;
        record.voice = utterance.voice ? utterance.voice.name : null;
        const rate = utterance.rate > 0 ? utterance.rate : 1;
        const duration = (MS_PER_CHAR * record.text.length) / rate;
        if (fault === 'nostart') return;
        if (fault === 'error') {
            setTimeout(() => {
                if (current !== item) return;
                current = null;
                record.outcome = 'error';
                record.endedAt = performance.now();
                fire(utterance, 'error', { type: 'error', error: 'synthesis-failed', utterance, charIndex: 0 });
                if (!current) next();
            }, 0);
            return;
        }
        setTimeout(() => {
            if (current === item) fire(utterance, 'start', { type: 'start', utterance, charIndex: 0, elapsedTime: 0 });
        }, 0);
        timer = setTimeout(() => {
            if (current !== item) return;
            current = null;
            record.outcome = 'end';
            record.endedAt = performance.now();
            fire(utterance, 'end', { type: 'end', utterance, charIndex: record.text.length, elapsedTime: duration });
            // The page may have spoken again from its end handler.
            if (!current) next();
        }, duration);
    }

    // Voices come late, as in Chrome.
    setTimeout(() => {
        voicesAnnounced = true;
        fire(synth, 'voiceschanged', { type: 'voiceschanged' });
    }, 100);

    Object.defineProperty(window, 'speechSynthesis', { value: synth, configurable: true, writable: false });
    Object.defineProperty(window, 'SpeechSynthesisUtterance', {
        value: RecordingUtterance,
        configurable: true,
        writable: true,
    });

    // ------------------------------------------------------------- Web Audio
    if (typeof AudioNode === 'undefined') return;
    const connect = AudioNode.prototype.connect;
    const disconnect = AudioNode.prototype.disconnect;
    const taps = new WeakMap();

    // Everything the page sends to a context's destination goes through one
    // analyser first; a poll reads what actually reaches the output.
    function tapOf(context) {
        let tap = taps.get(context);
        if (tap) return tap;
        tap = context.createAnalyser();
        tap.fftSize = 2048;
        connect.call(tap, context.destination);
        taps.set(context, tap);
        const samples = new Float32Array(tap.fftSize);
        // A poll every 20 ms reads the last 2048 samples (43 ms at 48 kHz):
        // no stretch of output goes unread.
        setInterval(() => {
            tap.getFloatTimeDomainData(samples);
            let peak = 0;
            for (const s of samples) peak = Math.max(peak, Math.abs(s));
            if (peak > 1e-4 && eco.loud.length < 100000) eco.loud.push({ t: performance.now(), peak });
        }, 20);
        return tap;
    }

    AudioNode.prototype.connect = function (target, output, input) {
        if (typeof AudioDestinationNode !== 'undefined' && target instanceof AudioDestinationNode) {
            const tap = tapOf(target.context);
            if (this !== tap) {
                connect.call(this, tap, output || 0, 0);
                return target;
            }
        }
        return connect.apply(this, arguments);
    };
    AudioNode.prototype.disconnect = function (target, ...rest) {
        if (typeof AudioDestinationNode !== 'undefined' && target instanceof AudioDestinationNode) {
            return disconnect.call(this, tapOf(target.context), ...rest);
        }
        return disconnect.apply(this, arguments);
    };

    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (when) {
        const now = performance.now();
        const ahead = when ? Math.max(0, when - this.context.currentTime) * 1000 : 0;
        eco.starts.push({
            t: now,
            at: now + ahead,
            duration: this.buffer ? this.buffer.duration : null,
            inKey: !!(window.event && /^key/.test(window.event.type)),
        });
        return start.apply(this, arguments);
    };
}
