// The test's own scorer and commentary reader, on games whose totals are
// known, so a browser test's comparison rests on something checked.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ballPins, scoreGame } from './support/bowling.mjs';

test('the scorer totals known games and refuses impossible ones', () => {
    const games = [
        [Array(12).fill(10), 300],
        [Array(20).fill(0), 0],
        [Array(21).fill(5), 150],
        [[10, 7, 3, 9, 0, 10, 0, 8, 8, 2, 0, 6, 10, 10, 10, 8, 1], 167],
        [[...Array(18).fill(0), 10, 10, 10], 30],
        [[...Array(18).fill(0), 7, 3, 10], 20],
    ];
    for (const [balls, total] of games) assert.equal(scoreGame(balls), total, balls.join(' '));
    assert.throws(() => scoreGame(Array(19).fill(0)), /missing/);
    assert.throws(() => scoreGame(Array(21).fill(0)), /balls for a game/);
    assert.throws(() => scoreGame([6, 6, ...Array(18).fill(0)]), /6 \+ 6/);
});

test('the pins of a ball are read from its commentary', () => {
    const cases = [
        ['¡Strike! Los diez pines abajo. A 24 kilómetros por hora. ¡Doble!', 10],
        ['¡Spare! 3 pines en esta tirada, cuadro completo. A 21 kilómetros por hora.', 3],
        ['¡Spare! Completaste el cuadro con 1 pin en esta bola. A 19 kilómetros por hora.', 1],
        ['7 pines derribados, buena línea. A 22 kilómetros por hora. Quedan en pie los pines 4, 7 y 10.', 7],
        ['1 pin derribado, muy desviado. A 20 kilómetros por hora.', 1],
        ['Bola al canal, ningún pin derribado. A 18 kilómetros por hora.', 0],
        ['Muy poca potencia, la bola no llegó a los pines. A 3 kilómetros por hora.', 0],
        ['Cuadro 2 de 10. Llevas 9 puntos. Busca el bolsillo para el strike.', null],
    ];
    for (const [text, pins] of cases) assert.equal(ballPins(text), pins, text);
    assert.throws(() => ballPins('Algo nuevo. A 20 kilómetros por hora.'), /cannot read/);
});
