import { describe, expect, it } from 'vitest';
import {
  isAudioDeviceError,
  resolveAudioDevice,
  storedDeviceChoice,
  type AudioDevice,
} from './audioDevices';

const device = (id: number, name: string, inputs: number, outputs: number): AudioDevice => ({
  id,
  name,
  inputCount: inputs,
  outputCount: outputs,
  defaultSamplesPerSec: 48000,
});
const devices = [device(0, 'Headset', 1, 2), device(1, 'Speakers', 0, 2), device(2, 'Webcam Mic', 1, 0)];

describe('resolveAudioDevice', () => {
  it.each([
    ['default', 'input', { kind: 'default' }],
    ['  ', 'output', { kind: 'default' }],
    ['Headset', 'input', { kind: 'resolved', id: 0, name: 'Headset' }],
    ['Speakers', 'output', { kind: 'resolved', id: 1, name: 'Speakers' }],
    ['Speakers', 'input', { kind: 'missing' }],
    ['headset', 'input', { kind: 'missing' }],
    ['2', 'input', { kind: 'resolved', id: 2, name: 'Webcam Mic' }],
    [' 2 ', 'output', { kind: 'missing' }],
    ['7', 'input', { kind: 'missing' }],
  ] as const)('%j for %s', (stored, direction, expected) => {
    expect(resolveAudioDevice(stored, direction, devices)).toEqual(expected);
  });
});

describe('storedDeviceChoice', () => {
  it.each([
    [null, 'default'],
    ['', 'default'],
    ['"Headset"', 'Headset'],
    ['3', 'default'],
    ['{"a":1}', 'default'],
    ['Headset', 'Headset'],
  ])('%j reads as %j', (stored, expected) => {
    expect(storedDeviceChoice(stored)).toBe(expected);
  });
});

describe('isAudioDeviceError', () => {
  it.each([
    ['pjsua returned error 420000', true],
    ['pjsua returned error 420999', true],
    ['make call: pjsua returned error 420006 (no device)', true],
    ['pjsua returned error 421000', false],
    ['pjsua returned error 419999', false],
    ['pjsua returned error 70004', false],
    ['sound error 420001', false],
    ['account a1 not found', false],
  ])('%j: %s', (error, expected) => {
    expect(isAudioDeviceError(error)).toBe(expected);
  });
});
