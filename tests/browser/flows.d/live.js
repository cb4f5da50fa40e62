// Browser flows of the filters in the address, the downloads and the live
// views: the connection list filtered to one user and downloaded as CSV, a
// connection that logs in appearing on the live list without a reload (and
// not while paused), and a 10,000-file folder narrowed by a pattern.
'use strict';

const fs = require('fs');
const { execFileSync } = require('child_process');
const path = require('path');

// One console request to zepsim over its abstract socket (the root is the
// parent of zepsim's state folder): the reply's XML. Node cannot name an
// abstract socket, so a short Python program carries the frame.
const kAsk = `
import socket, struct, sys
root, xml = sys.argv[1], sys.stdin.buffer.read()
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect("\\0" + root + "/tmp/.zepserv")
s.sendall(struct.pack("<III", 0xFEDCBA98, 0xDEADBEEF, len(xml)) + xml)
data = b""
while True:
    part = s.recv(65536)
    if not part:
        break
    data += part
sys.stdout.buffer.write(data[12:])
`;
function zepsimAsk(root, xml) {
  return execFileSync('python3', ['-c', kAsk, root], { input: xml, timeout: 10000 }).toString('utf8');
}

// RFC 4180 records.
function parseCsv(text) {
  const rows = [];
  let row = [''];
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { row[row.length - 1] += '"'; ++i; }
      else if (c === '"') quoted = false;
      else row[row.length - 1] += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') row.push('');
    else if (c === '\r' && text[i + 1] === '\n') { rows.push(row); row = ['']; ++i; }
    else row[row.length - 1] += c;
  }
  return rows;
}

async function listedNames(page) {
  return page.$$eval('a[href^="/zepdcons/"]', (links) =>
    links
      .filter((a) => /^\/zepdcons\/[A-Za-z]+\/[0-9A-Fa-f]{8}$/.test(a.getAttribute('href')))
      .map((a) => a.textContent.replace(/^\*/, '')));
}

module.exports = async (ctx) => {
  const { page, step, shot, expect, baseUrl, zepsimState } = ctx;
  const root = path.dirname(zepsimState);
  const text = async () => page.textContent('body');
  const addConnection = async (station, name) => {
    const reply = zepsimAsk(root,
      `<zepConsoleRequest><zepsimAddConnection><stationNumberTag>${station}</stationNumberTag>` +
      `<name>${name}</name><networkAddress>10.9.9.9:524</networkAddress>` +
      '</zepsimAddConnection></zepConsoleRequest>');
    expect(reply.includes('<result value="0"'), `zepsim refused the connection: ${reply}`);
  };

  await step('filter the connection list to one user and download it', async () => {
    await page.goto(`${baseUrl}/zepdcons?name=`);
    const all = await listedNames(page);
    await page.fill('form.zepfilter input[name=name]', 'jsmith');
    await Promise.all([page.waitForNavigation(),
      page.click('form.zepfilter input[type=submit]')]);
    expect(new URL(page.url()).searchParams.get('name') === 'jsmith',
      `the filter is not in the address: ${page.url()}`);
    const shown = await listedNames(page);
    expect(shown.length >= 1 && shown.every((n) => n.includes('jsmith')),
      `rows shown: ${shown.join(' | ')}`);
    expect((await text()).includes(`${shown.length} of ${all.length} connections`),
      'the count is missing');
    await shot('connections-filtered');
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.click('.zepexport a:text-is("CSV")')]);
    expect(download.suggestedFilename() === 'connections.csv',
      `the download is named ${download.suggestedFilename()}`);
    const rows = parseCsv(fs.readFileSync(await download.path(), 'utf8'));
    expect(rows[0].join(',') === 'station,name,login_time,licensed,bytes_read_written,zep_requests',
      `header ${rows[0]}`);
    const names = rows.slice(1).map((r) => r[1]);
    expect(names.length === shown.length && names.every((n, i) => n === shown[i]),
      `the CSV holds ${names.join(' | ')}, the page ${shown.join(' | ')}`);
  });

  await step('a new connection appears on the live list without a reload', async () => {
    await page.goto(`${baseUrl}/zepdcons?live=2`);
    expect(await page.isVisible('#zeplivectl'), 'the live controls are hidden');
    expect((await text()).includes('Refreshes every 2 seconds'), 'the interval is not shown');
    await page.evaluate(() => { window.zepNotReloaded = true; });
    await addConnection(4001, 'CN=newcomer.OU=lab.O=halvix');
    await page.waitForFunction(() => document.body.textContent.includes('CN=newcomer'),
      null, { timeout: 15000 });
    expect(await page.evaluate(() => window.zepNotReloaded === true), 'the page was reloaded');
    await shot('live-list-new-connection');

    // Paused, nothing changes; resumed, the next one shows.
    await page.click('#zeplivepause');
    await addConnection(4002, 'CN=latecomer.OU=lab.O=halvix');
    await page.waitForTimeout(5000);
    expect(!(await text()).includes('CN=latecomer'), 'the paused list was refreshed');
    await shot('live-list-paused');
    await page.click('#zeplivepause');
    await page.waitForFunction(() => document.body.textContent.includes('CN=latecomer'),
      null, { timeout: 15000 });

    // A field being filled in is not wiped by a refresh.
    await page.fill('textarea[name=MSG]', 'half-written');
    await addConnection(4003, 'CN=third.OU=lab.O=halvix');
    await page.waitForTimeout(5000);
    expect(await page.inputValue('textarea[name=MSG]') === 'half-written',
      'the refresh wiped the message being written');
    await shot('live-list-while-typing');
  });

  await step('a 10,000-file folder narrowed by a pattern', async () => {
    await page.goto(`${baseUrl}/zepdvol/zepbrowse/HOME/files-10000?pattern=`);
    await page.fill('form.zepfilter input[name=pattern]', 'file00999*');
    await Promise.all([page.waitForNavigation(),
      page.click('form.zepfilter input[type=submit]')]);
    const names = await page.$$eval('a[href*="/files-10000/file"][href$="?LOCK"]',
      (as) => as.map((a) => a.getAttribute('href')));
    expect(names.length === 10, `${names.length} entries listed`);
    expect((await text()).includes('10 entries match the pattern'), 'the count is missing');
    await shot('folder-pattern');
  });
};
