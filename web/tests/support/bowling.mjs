import assert from 'node:assert/strict';

// The test's own reading of a game: the pins of each ball from what the game
// said, and a standard ten-pin scorer to total them.

// Every ball's full commentary ends its first sentence with the speed, "A 23
// kilómetros por hora.", and no other message has it.
const BALL = /\bA \d+ kilómetros por hora\./;

// The pins one ball knocked down, from its commentary; null for a message
// that is not a ball's.
export function ballPins(text) {
    if (!BALL.test(text)) return null;
    if (/^¡Strike/.test(text)) return 10;
    const spare = /^¡Spare!.*?\b(\d+) pin(?:es)?\b/.exec(text);
    if (spare) return Number(spare[1]);
    const some = /^(\d+) pin(?:es)? derribados?\b/.exec(text);
    if (some) return Number(some[1]);
    // A gutter ball and a ball that never reached the pins.
    if (/canal|no llegó|no alcanzó|ningún pin|sin pines/.test(text)) return 0;
    throw new Error(`a ball's commentary the test cannot read: ${text}`);
}

// Standard ten-pin scoring of a whole game's balls. Throws on a sequence no
// game can produce, so a misread ball fails the test rather than skews it.
export function scoreGame(balls) {
    let total = 0;
    let i = 0;
    for (let frame = 1; frame <= 10; frame++) {
        const first = balls[i];
        if (first === undefined) throw new Error(`frame ${frame} has no ball`);
        if (first === 10) {
            total += 10 + need(balls, i + 1) + need(balls, i + 2);
            i += 1;
            continue;
        }
        const second = need(balls, i + 1);
        if (first + second > 10) throw new Error(`frame ${frame}: ${first} + ${second} pins`);
        total += first + second;
        if (first + second === 10) total += need(balls, i + 2);
        i += 2;
    }
    // The tenth frame's bonus balls are scored above; they are all that may follow.
    const tenthStart = frameStarts(balls)[9];
    const tenthBalls = balls[tenthStart] === 10 || balls[tenthStart] + balls[tenthStart + 1] === 10 ? 3 : 2;
    if (balls.length !== tenthStart + tenthBalls) {
        throw new Error(`${balls.length} balls for a game that ends after ${tenthStart + tenthBalls}`);
    }
    return total;
}

function need(balls, i) {
    if (balls[i] === undefined) throw new Error(`ball ${i + 1} is missing`);
    return balls[i];
}

function frameStarts(balls) {
    const starts = [];
    let i = 0;
    for (let frame = 1; frame <= 10; frame++) {
        starts.push(i);
        i += balls[i] === 10 ? 1 : 2;
    }
    return starts;
}

// Bowls a whole game from its first "Listo para tirar": `throwBall()` makes
// each throw, however the player makes it. The pins of every ball heard, and
// the game's closing words (null when it never ended).
export async function bowlGame(game, throwBall) {
    const balls = [];
    for (let n = 0; n < 21; n++) {
        await game.waitForField('phase', 'Listo para tirar', 60000);
        const from = await game.mark();
        await throwBall();
        const ball = await game.waitForSaid(/kilómetros por hora/, { from, timeout: 30000 });
        balls.push(ballPins(ball.text));
        // Either the next ball can be thrown or the game has ended.
        const next = await game.waitFor(
            (start) => {
                const live = window.__eco.live;
                for (let i = start; i < live.length; i++) {
                    if (/^Partida terminada en /.test(live[i].text)) return live[i].text;
                }
                const dd = document.querySelector('#panel-fields dd[data-key="phase"]');
                return dd && dd.textContent.trim() === 'Listo para tirar' ? 'ready' : null;
            },
            [ball.index],
            60000,
            'the next ball or the end of the game',
        );
        const value = await next.jsonValue();
        if (value !== 'ready') return { balls, end: value };
    }
    return { balls, end: null };
}

// The game bowled by bowlGame ended at `alley` with the total of the balls
// heard, and the stored history (of a profile with no earlier game) holds
// that one game. The total.
export async function checkGameEnd(game, alley, { balls, end }) {
    assert.ok(end, `no end of the game after balls ${balls.join(' ')}`);
    const expected = scoreGame(balls);
    const headline = /^Partida terminada en (.+?)\. Puntaje total: (\d+)\./.exec(end);
    assert.ok(headline, end);
    assert.equal(headline[1], alley);
    assert.equal(Number(headline[2]), expected, `balls ${balls.join(' ')}`);
    const history = JSON.parse((await game.storage())['ecopista/history.json']);
    assert.equal(history.length, 1);
    assert.equal(history[0].total_score, expected);
    return expected;
}

// Plays a whole game from the main menu (Enter on its first entry) with the
// keys of `game` (a GamePage). Returns the alley, the balls, the game's
// closing message and the total the test's own scorer makes of the balls.
export async function playWholeGame(game) {
    await game.press('Enter');
    const intro = await game.waitForSaid(/^Comienza una partida nueva en (.+?), diez cuadros\./);
    const alley = /^Comienza una partida nueva en (.+?), diez cuadros\./.exec(intro.text)[1];
    const { balls, end } = await bowlGame(game, () => game.throwBall());
    if (!end) throw new Error(`no end of the game after balls ${balls.join(' ')}`);
    return { alley, balls, end, total: scoreGame(balls) };
}
