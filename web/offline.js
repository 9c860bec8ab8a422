// The installed page and its offline play: registers the service worker
// (sw.js), takes a new version only between games, and asks once that the
// browser keep the page's storage (the records) for good. Loaded after
// ecopista.js: it uses EcoPage and the game's exports.

// Said by the game's voice when a new version is ready during play.
var ECO_UPDATE_READY = 'Hay una versión nueva de Ecopista; se usará al volver al menú.';
// Put in the live region by the page the new version loaded.
var ECO_UPDATE_DONE = 'Ecopista se actualizó a la versión nueva. Pulsa Empezar para seguir jugando.';
// sessionStorage, across the reload that takes the new version.
var ECO_UPDATED_KEY = 'ecopista-updated';
// localStorage: when persistent storage was asked for, and the answer.
var ECO_PERSIST_KEY = 'ecopista-persist-asked';
// How often a waiting version looks for the menu (ms), and how often an open
// page looks for a new version (ms; the browser looks on every load too).
var ECO_UPDATE_POLL_MS = 500;
var ECO_UPDATE_CHECK_MS = 60 * 60 * 1000;

var EcoOffline = {
    registration: null,
    waiting: null,      // a new worker, installed, waiting for the menu
    poll: 0,
    announced: false,
    // Away from the main menu since the announcement: the next arrival
    // there is "al volver al menú".
    leftMenu: false,
    taking: false,

    register: function () {
        if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
        // Only a reload this page asked for: another tab taking the new
        // version must not reload a game in progress here.
        navigator.serviceWorker.addEventListener('controllerchange', function () {
            if (EcoOffline.taking) location.reload();
        });
        navigator.serviceWorker.register('sw.js').then(function (registration) {
            EcoOffline.registration = registration;
            if (registration.waiting && navigator.serviceWorker.controller) EcoOffline.found(registration.waiting);
            registration.addEventListener('updatefound', function () {
                var worker = registration.installing;
                if (!worker) return;
                worker.addEventListener('statechange', function () {
                    // Without a controller this is the first worker, which
                    // takes the page by itself: nothing to wait for.
                    if (worker.state === 'installed' && navigator.serviceWorker.controller) EcoOffline.found(worker);
                });
            });
            setInterval(function () { registration.update().catch(function () {}); }, ECO_UPDATE_CHECK_MS);
        }, function () {
            // No worker (a private window, a browser that refuses): the page
            // plays online as before.
        });
    },

    found: function (worker) {
        EcoOffline.waiting = worker;
        EcoOffline.check();
        if (!EcoOffline.poll) EcoOffline.poll = setInterval(EcoOffline.check, ECO_UPDATE_POLL_MS);
    },

    // Takes the waiting version when nothing is lost by it: before Empezar
    // (or after Salir) at once; during play only on coming back to the main
    // menu, after the player has been told.
    check: function () {
        if (!EcoOffline.waiting || EcoOffline.taking) return;
        if (!EcoPage.started) {
            EcoOffline.take();
            return;
        }
        var atMenu = Module._eco_at_menu() !== 0;
        if (!EcoOffline.announced) {
            EcoOffline.announced = true;
            EcoOffline.leftMenu = !atMenu;
            EcoPage.callWithText('eco_page_notice', ECO_UPDATE_READY, []);
            return;
        }
        if (!atMenu) EcoOffline.leftMenu = true;
        else if (EcoOffline.leftMenu) EcoOffline.take();
    },

    // The new worker activates and takes this page, which then reloads
    // (controllerchange) with the focus on Empezar and says why.
    take: function () {
        EcoOffline.taking = true;
        clearInterval(EcoOffline.poll);
        try {
            sessionStorage.setItem(ECO_UPDATED_KEY, '1');
            sessionStorage.setItem(ECO_RESTART_KEY, '1');
        } catch (e) {
            // The reload still takes the new version, only unannounced.
        }
        EcoOffline.waiting.postMessage({type: 'take-update'});
    },

    // After the reload: said once the page can start, in the live region
    // (speechSynthesis needs a gesture first).
    announceUpdated: function () {
        var updated = false;
        try {
            updated = sessionStorage.getItem(ECO_UPDATED_KEY) === '1';
            sessionStorage.removeItem(ECO_UPDATED_KEY);
        } catch (e) {
            updated = false;
        }
        if (!updated) return;
        var say = function () {
            var p = document.createElement('p');
            p.textContent = ECO_UPDATE_DONE;
            document.getElementById('speech').appendChild(p);
        };
        if (document.body.dataset.state === 'ready') return say();
        var watcher = new MutationObserver(function () {
            if (document.body.dataset.state !== 'ready') return;
            watcher.disconnect();
            say();
        });
        watcher.observe(document.body, {attributes: true, attributeFilter: ['data-state']});
    },

    // Asked once, on the first Empezar (a gesture, which some browsers want
    // before they ask the player): an installed page is usually granted it,
    // and without it Safari may delete the records after days unvisited.
    askPersist: function () {
        if (!navigator.storage || !navigator.storage.persist) return;
        try {
            if (localStorage.getItem(ECO_PERSIST_KEY) !== null) return;
            localStorage.setItem(ECO_PERSIST_KEY, 'asked');
        } catch (e) {
            return;
        }
        navigator.storage.persisted().then(function (already) {
            return already || navigator.storage.persist();
        }).then(function (granted) {
            try {
                localStorage.setItem(ECO_PERSIST_KEY, granted ? 'granted' : 'refused');
            } catch (e) {
                // Asked all the same; the answer is only not kept.
            }
        }, function () {});
    },
};

EcoOffline.register();
EcoOffline.announceUpdated();
document.getElementById('start').addEventListener('click', EcoOffline.askPersist);
