// The page's service worker: it keeps one build of the site (page, scripts,
// wasm, sounds, icons) in a cache named after that build, and answers those
// files from it before the network, so the game opens and plays with no
// network at all. Anything else (the hall's WebSocket, another server's
// address, any file not of the build) is left to the network untouched.
//
// The build writes the version and the file list below (web/make_worker.cmake):
// any change to any file of the site is a new version, hence a new worker
// and a new cache. A new worker waits until the page says the player is
// between games (offline.js), never taking over a game in progress.

var ECO_VERSION = '@ECO_VERSION@';
// Paths relative to the worker's folder, the site's root.
var ECO_FILES = [/*@ECO_FILES@*/];
var ECO_CACHE_PREFIX = 'ecopista-';
var ECO_CACHE = ECO_CACHE_PREFIX + ECO_VERSION;
// What a visit to the site's root gets.
var ECO_PAGE = 'index.html';

// The path of a same-origin URL relative to the site's root; null for any
// URL outside it.
function ecoSitePath(url) {
    var root = new URL('./', self.registration.scope);
    if (url.origin !== root.origin || url.pathname.indexOf(root.pathname) !== 0) return null;
    return url.pathname.slice(root.pathname.length);
}

self.addEventListener('install', function (event) {
    // 'no-cache': each file asked again of the server, so the cache holds
    // exactly this build's files even where a host lets browsers keep them;
    // the files the page has just loaded cost only a 304 where the server
    // gives validators (the hall server does).
    event.waitUntil(caches.open(ECO_CACHE).then(function (cache) {
        return cache.addAll(ECO_FILES.map(function (file) { return new Request(file, {cache: 'no-cache'}); }));
    }));
});

self.addEventListener('activate', function (event) {
    event.waitUntil(caches.keys().then(function (names) {
        return Promise.all(names.filter(function (name) {
            return name.indexOf(ECO_CACHE_PREFIX) === 0 && name !== ECO_CACHE;
        }).map(function (name) { return caches.delete(name); }));
    }).then(function () {
        // The first worker controls the page that installed it at once; a
        // later one only activates when the page asked for it (or when no
        // page of the old one is left).
        return self.clients.claim();
    }));
});

self.addEventListener('message', function (event) {
    if (event.data && event.data.type === 'take-update') self.skipWaiting();
});

self.addEventListener('fetch', function (event) {
    var request = event.request;
    if (request.method !== 'GET') return;
    var path = ecoSitePath(new URL(request.url));
    if (path === null) return;
    if (request.mode === 'navigate' && path === '') path = ECO_PAGE;
    if (ECO_FILES.indexOf(path) < 0) return;
    event.respondWith(caches.open(ECO_CACHE).then(function (cache) {
        return cache.match(path, {ignoreSearch: request.mode === 'navigate'});
    }).then(function (cached) {
        return cached || fetch(request);
    }));
});
