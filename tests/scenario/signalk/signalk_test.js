#!/usr/bin/env node
// Every sentence of every NMEA version as the NMEA parser of marine software
// (@signalk/nmea0183-signalk) reads it.
//
// Usage: node signalk_test.js GNSS_NMEA_OUTPUT_DUMP NODE_PREFIX
//
// Runs the dump tool (the sample epoch of sample_epoch.h in all ten sentences,
// for every version, talker and kind of fix, and without a fix) and checks
// that each sentence the parser knows decodes to the sample's position, time,
// course, speed, fix quality and satellites, as written out here. The parser
// knows neither GSA nor GST: those must come back empty. The parser is the
// one npm installed under NODE_PREFIX (from package-lock.json beside this
// file); exits 77 (skipped) when it is not there.
'use strict'
const assert = require('assert')
const childProcess = require('child_process')
const path = require('path')

let Parser
try {
  Parser = require(require.resolve('@signalk/nmea0183-signalk',
    { paths: [path.join(process.argv[3], 'node_modules')] }))
} catch (error) {
  console.log('SKIPPED: @signalk/nmea0183-signalk is not installed (' + error.code + ')')
  process.exit(77)
}

const LAT = 51 + 6.98 / 60
const LON = -(17 + 13.45 / 60)
const DATETIME = '2026-03-05T07:08:09.120Z'
const KNOT = 1852 / 3600
// The parser's own conversions round a little: angles are compared to 1e-6 rad.
const RAD = Math.PI / 180
const GGA_QUALITY = {
  gps: 'GNSS Fix', dgps: 'DGNSS fix', 'rtk-float': 'RTK float', 'rtk-fixed': 'RTK fixed integer'
}
const GNS_MODE = {
  gps: 'Autonomous', dgps: 'Differential', 'rtk-float': 'RTK Float', 'rtk-fixed': 'RTK Integer'
}
// [talker, number, elevation, azimuth, SNR] as sample_epoch.h has them.
const SKY = [['GP', 5, 62, 46, 44], ['GP', 12, 8, 0, 0], ['GP', 29, 30, 120, 38],
  ['GL', 5, 40, 200, 40], ['GL', 24, 10, 300, 30], ['GA', 11, 55, 80, 42], ['GB', 7, 20, 250, 35]]
const GNSS = { GP: 'GPS', GL: 'GLONASS', GA: 'GALILEO', GB: 'BEIDOU' }

// The number a version writes, then read by the parser's own rule: it takes
// 64 off every number from 64 up (GLONASS's 65 to 96 become slots 1 to 32).
function parsedId (talker, number, version) {
  const modern = version === '4.10' || version === '4.11'
  const written = { GP: number, GL: 64 + number, GA: modern ? number : 300 + number, GB: modern ? number : 400 + number }[talker]
  return written >= 64 ? written - 64 : written
}

function near (actual, expected, tolerance, where) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${where}: ${actual} is not ${expected}`)
}

function values (delta) {
  const found = {}
  for (const update of delta.updates) {
    for (const { path, value } of update.values) found[path] = value
  }
  return found
}

function checkPosition (value, where) {
  near(value['navigation.position'].latitude, LAT, 1e-7, where)
  near(value['navigation.position'].longitude, LON, 1e-7, where)
}

function checkMessage (header, lines) {
  const { nmea: version, talker, fix } = header
  const where = `nmea ${version} talker ${talker} fix ${fix}`
  const hasFix = fix !== 'none'
  const parser = new Parser()
  const gsv = []
  let decoded = 0
  for (const line of lines) {
    const type = line.slice(3, 6)
    const at = `${where}: ${line}`
    const delta = parser.parse(line)
    if (type === 'GSA' || type === 'GST' || (!hasFix && !['RMC', 'ZDA', 'GSV'].includes(type))) {
      assert.strictEqual(delta, null, at)
      continue
    }
    assert.ok(delta !== null, `${at}: not decoded`)
    ++decoded
    const value = values(delta)
    const time = delta.updates[0].timestamp
    switch (type) {
      case 'GGA':
        checkPosition(value, at)
        assert.strictEqual(time.slice(11, 19), '07:08:09', at)  // the parser keeps whole seconds
        assert.strictEqual(value['navigation.gnss.methodQuality'], GGA_QUALITY[fix], at)
        assert.strictEqual(value['navigation.gnss.satellites'], 5, at)
        assert.strictEqual(value['navigation.gnss.horizontalDilution'], 0.95, at)
        assert.strictEqual(value['navigation.gnss.antennaAltitude'], 120, at)
        assert.strictEqual(value['navigation.gnss.geoidalSeparation'], 40.2, at)
        break
      case 'GLL':
        checkPosition(value, at)
        assert.strictEqual(time.slice(11, 19), '07:08:09', at)
        break
      case 'GNS': {
        checkPosition(value, at)
        assert.strictEqual(value['navigation.gnss.satellites'], 5, at)
        const modes = { GPS: GNS_MODE[fix], GLONASS: GNS_MODE[fix] }
        if (version === '4.10' || version === '4.11') Object.assign(modes, { Galileo: GNS_MODE[fix], BeiDou: GNS_MODE[fix] })
        assert.deepStrictEqual(value['navigation.gnss.methodQuality'], modes, at)
        break
      }
      case 'RMC':
        assert.strictEqual(value['navigation.datetime'], DATETIME, at)
        if (hasFix) {
          checkPosition(value, at)
          near(value['navigation.courseOverGroundTrue'], 271.3 * RAD, 1e-6, at)
          near(value['navigation.speedOverGround'], 5.5 * KNOT, 1e-6, at)
        } else {
          assert.strictEqual(value['navigation.position'], null, at)
        }
        break
      case 'VTG':
        near(value['navigation.courseOverGroundTrue'], 271.3 * RAD, 1e-6, at)
        near(value['navigation.speedOverGround'], 5.5 * KNOT, 0.01, at)  // from km/h to 0.1
        break
      case 'HDT':
        near(value['navigation.headingTrue'], 271.3 * RAD, 1e-6, at)
        break
      case 'ZDA':
        assert.strictEqual(value['navigation.datetime'], DATETIME, at)
        break
      case 'GSV':
        gsv.push(value['navigation.gnss.satellitesInView'])
        break
      default:
        assert.fail(`${at}: unexpected sentence`)
    }
  }
  // One GSV group a system, the same list with and without a fix.
  const expected = ['GP', 'GL', 'GA', 'GB'].map(system => {
    const satellites = SKY.filter(s => s[0] === system)
    return {
      count: satellites.length,
      gnss: GNSS[system],
      satellites: satellites.map(([, number, elevation, azimuth, snr]) => ({
        id: parsedId(system, number, version), elevation, azimuth, SNR: snr
      }))
    }
  })
  const seen = gsv.map(group => ({
    count: group.count,
    gnss: group.gnss,
    satellites: group.satellites.map(s => ({
      id: s.id, elevation: Math.round(s.elevation / RAD), azimuth: Math.round(s.azimuth / RAD), SNR: s.SNR
    }))
  }))
  assert.deepStrictEqual(seen, expected, where)
  return decoded
}

function main () {
  const out = childProcess.execFileSync(process.argv[2], { encoding: 'ascii', timeout: 60000 })
  assert.ok(out.endsWith('\r\n'))
  const messages = []
  for (const line of out.split('\r\n').slice(0, -1)) {
    if (line.startsWith('# ')) {
      messages.push({ header: Object.fromEntries(line.slice(2).split(' ').map(item => item.split('='))), lines: [] })
    } else {
      messages[messages.length - 1].lines.push(line)
    }
  }
  assert.strictEqual(messages.length, 4 * 2 * 5)
  let decoded = 0
  for (const { header, lines } of messages) decoded += checkMessage(header, lines)
  console.log(`${decoded} sentences of every version decoded by @signalk/nmea0183-signalk: ok`)
}

main()
