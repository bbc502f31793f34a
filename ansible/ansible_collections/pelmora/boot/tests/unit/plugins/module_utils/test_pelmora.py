# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import itertools

import pytest

from ansible_collections.pelmora.boot.plugins.module_utils import pelmora


# Joined command lines and how pelmora reads them: number, code, identity, switch, file name, /noreboot.
READINGS = [
    (b'3', 3, 3, b'3', None, b'', False),
    (b'3/noreboot', 3, 3, b'3', None, b'', True),
    (b'3 /ims=x', 3, 3, b'3 ', 'ims', b'x', False),
    (b'3 /x', 3, 3, b'3 /x', None, b'', False),
    (b'3/Next', 3, 3, b'3/Next', None, b'', False),
    (b'3 Linux', 0, 255, b'3 Linux', None, b'', False),
    (b'3x', 0, 255, b'3x', None, b'', False),
    (b' 3', 3, 3, b' 3', None, b'', False),
    (b'\t3/noreboot', 3, 3, b'\t3', None, b'', True),
    (b'3\t/noreboot', 0, 255, b'3\t', None, b'', True),
    (b'+4', 4, 4, b'+4', None, b'', False),
    (b'0', 0, 255, b'0', None, b'', False),
    (b'256', 0, 255, b'256', None, b'', False),
    (b'257', 1, 1, b'257', None, b'', False),
    (b'-1', 255, 255, b'-1', None, b'', False),
    (b'-3', 253, 253, b'-3', None, b'', False),
    (b'2000', 208, 208, b'2000', None, b'', False),
    (b'4294967296', 255, 255, b'4294967296', None, b'', False),
    (b'-99999999999999999999', 255, 255, b'-99999999999999999999', None, b'', False),
    (b'Main system /noreboot', 0, 255, b'Main system ', None, b'', True),
    (b'3 /noreboot /ims=a.b', 3, 3, b'3 ', None, b'', True),
    (b'3 /ims=a.b /noreboot', 3, 3, b'3 ', 'ims', b'a', True),
    (b'3 /run=tool.exe /noreboot', 3, 3, b'3 ', 'run', b'tool.exe ', True),
    (b'/noreboot /ims=x /run=y', 0, 255, b'', None, b'', True),
    (b'3 /NoReboot', 3, 3, b'3 /NoReboot', None, b'', False),
    (b'A /noreboot B /NOREBOOT', 0, 255, b'A /noreboot B ', None, b'', True),
    (b'Linux/norebooting', 0, 255, b'Linux', None, b'', True),
    (b'3 /ims=', 3, 3, b'3 ', 'ims', b'', False),
    (b'3 /ims=.cfg', 3, 3, b'3 ', 'ims', b'', False),
    (b'3 /ims=a b.c d', 3, 3, b'3 ', 'ims', b'a b', False),
    (b'x/IMS=Up.cfg', 0, 255, b'x', 'ims', b'Up', False),
    (b'x/RUN=a.b', 0, 255, b'x', 'run', b'a.b', False),
    (b'x/ims=a/IMS=b.c', 0, 255, b'x', 'ims', b'a/IMS=b', False),
    (b'x/run=' + b'r' * 70, 0, 255, b'x', 'run', b'r' * 63, False),
    (b'abcdefghijklmnopqrstuvwxyz', 0, 255, b'abcdefghijklmnopqrstuvwxy', None, b'', False),
    (b'/next', 0, 254, b'/next', None, b'', False),
    (b'/NEXTBOOT', 0, 254, b'/NEXTBOOT', None, b'', False),
    (b'/Nextfoo/noreboot', 0, 254, b'/Nextfoo', None, b'', True),
    (b'/nexus', 0, 255, b'/nexus', None, b'', False),
    (b'/shut', 0, 255, b'/shut', None, b'', False),
    (b'/shutdown', 0, 253, b'/shutdown', None, b'', False),
    (b'/None/ims=x', 0, 252, b'/None', 'ims', b'x', False),
    (b'/none', 0, 252, b'/none', None, b'', False),
]


@pytest.mark.parametrize('line, number, code, identity, switch, file_name, noreboot', READINGS)
def test_read_command_line_as_pelmora_does(line, number, code, identity, switch, file_name, noreboot):
    reading = pelmora.read_command_line(line)
    assert (reading['number'], reading['code'], reading['identity'], reading['switch'],
            reading['file_name'], reading['noreboot'], reading['conflict']) == (
        number, code, identity, switch, file_name, noreboot, False)


@pytest.mark.parametrize('line', [b'/ims=x /run=y', b'a/IMS=x/RUN=y', b'a/run=x/ims=y/noreboot'])
def test_both_file_name_switches_conflict(line):
    assert pelmora.read_command_line(line)['conflict']


SELECTIONS = [
    (dict(entry=1), b'1', dict(number=1, code=1)),
    (dict(entry=3), b'3', dict(number=3, code=3)),
    (dict(entry=255), b'255', dict(number=255, code=255)),
    (dict(identity=u'Linux'), b'Linux', dict(number=0, code=255, identity=b'Linux')),
    (dict(identity=u'Main system'), b'Main system', dict(number=0, code=255, identity=b'Main system')),
    (dict(identity=u'Caf\u00e9 "A"\\'), b'Caf\xc3\xa9 "A"\\', dict(number=0, code=255, identity=b'Caf\xc3\xa9 "A"\\')),
    (dict(keyword='next'), b'/Next', dict(number=0, code=254)),
    (dict(keyword='shutdown'), b'/Shutdown', dict(number=0, code=253)),
    (dict(keyword='none'), b'/None', dict(number=0, code=252)),
]
FILE_NAMES = [
    (dict(), b'', dict(switch=None, file_name=b'')),
    (dict(image=u'backup.cfg'), b'/ims=backup.cfg', dict(switch='ims', file_name=b'backup')),
    (dict(image=u'a.b.c'), b'/ims=a.b.c', dict(switch='ims', file_name=b'a')),
    (dict(image=u''), b'/ims=', dict(switch='ims', file_name=b'')),
    (dict(program=u'tool.exe'), b'/run=tool.exe', dict(switch='run', file_name=b'tool.exe')),
    (dict(program=u'x' * 63), b'/run=' + b'x' * 63, dict(switch='run', file_name=b'x' * 63)),
]


@pytest.mark.parametrize('selection, file_name', itertools.product(SELECTIONS, FILE_NAMES))
def test_command_line_of_every_option_combination(selection, file_name):
    request = dict(selection[0], **file_name[0])
    line = pelmora.command_line(request)
    assert line == selection[1] + file_name[1] + b'/noreboot'
    assert pelmora.refusal(request) is None
    reading = pelmora.read_command_line(line)
    expected = dict(selection[2], noreboot=True, conflict=False, **file_name[2])
    assert dict((key, reading[key]) for key in expected) == expected
    want = pelmora.wanted(request)
    assert dict((key, want[key]) for key in expected) == expected


REFUSED = [
    (dict(identity=u'2000'), 'as entry number 208, not as the identity "2000"'),
    (dict(identity=u'3/x'), 'as entry number 3'),
    (dict(identity=u' 7'), 'as entry number 7'),
    (dict(identity=u'\t7'), 'as entry number 7'),
    (dict(identity=u'7 '), 'as entry number 7'),
    (dict(identity=u'-1'), 'as entry number 255'),
    (dict(identity=u'+4', image=u'a'), 'as entry number 4 with the image "a"'),
    (dict(identity=u'4294967296'), 'as entry number 255'),
    (dict(identity=u'/next'), 'as the keyword /Next, not as the identity "/next"'),
    (dict(identity=u'/Shutdownx'), 'as the keyword /Shutdown'),
    (dict(identity=u'/NONE of these'), 'as the keyword /None'),
    (dict(identity=u'a/noreboot'), 'identity "a/noreboot" holds /noreboot'),
    (dict(identity=u'a/NOREBOOT'), 'holds /NOREBOOT'),
    (dict(identity=u'/norebooted'), 'holds /noreboot'),
    (dict(identity=u'a/ims=x'), 'holds /ims='),
    (dict(identity=u'a/IMS=x'), 'holds /IMS='),
    (dict(identity=u'a/run=x'), 'holds /run='),
    (dict(identity=u'a/RUN=x'), 'holds /RUN='),
    (dict(entry=2, image=u'a/noreboot'), 'image "a/noreboot" holds /noreboot'),
    (dict(entry=2, image=u'a/run=b'), 'image "a/run=b" holds /run='),
    (dict(keyword='next', program=u'x/IMS=y'), 'program "x/IMS=y" holds /IMS='),
    (dict(identity=u'abcdefghijklmnopqrstuvwxyz'), '26 bytes long; pelmora keeps only its first 25, "abcdefghijklmnopqrstuvwxy"'),
    (dict(identity=u'\u00e9' * 13), '26 bytes long'),
    (dict(entry=1, image=u'i' * 64), 'image "' + 'i' * 64 + '" is 64 bytes long; pelmora keeps only its first 63'),
    (dict(entry=1, program=u'p' * 64), 'is 64 bytes long'),
    (dict(identity=u''), 'identity is empty'),
    (dict(identity=u'--noreboot'), 'begins with "--"'),
    (dict(identity=u'a\x00b'), 'identity holds a zero byte'),
    (dict(entry=1, program=u'a\x00b'), 'program holds a zero byte'),
    (dict(entry=0), 'from 1 to 255, not 0'),
    (dict(entry=256), 'not 256'),
    (dict(entry=-1), 'not -1'),
]


@pytest.mark.parametrize('request_, reason', REFUSED)
def test_refusal_names_what_pelmora_would_do(request_, reason):
    why = pelmora.refusal(request_)
    assert why is not None and reason in why


ACCEPTED = [u'/nexus', u'/nex', u'/shut', u'0', u'256', u'3x', u'3 x', u'5\t', u'-h', u'/?', u'-V',
            u'Main system', u'x' * 25, u'\u00e9' * 12 + u'x', u'a/noreboo', u'a/ims', u'Linux/', u'/']


@pytest.mark.parametrize('identity', ACCEPTED)
def test_identities_pelmora_stores_as_given(identity):
    for file_name in (dict(), dict(image=u'b.cfg'), dict(program=u'r')):
        request = dict(identity=identity, **file_name)
        assert pelmora.refusal(request) is None
        assert pelmora.read_command_line(pelmora.command_line(request))['identity'] == identity.encode('utf-8')


def test_quoted_escapes_as_pelmora_show_does():
    assert pelmora.quoted(b'a "b"\\\x01\x7f\xe9~') == '"a \\"b\\"\\\\\\x01\\x7f\\xe9~"'
    assert pelmora.quoted(None) == 'none'


STATE = dict(device='disk', parm_length=80, code=2, meaning='entry', identity=u'Windows 98 SE',
             identity_field=u'Windows 98 SE', file_name=u'old', file_name_terminated=False, file_name_room=38)


def test_state_text_for_diff_gives_the_meaning_as_returned():
    assert pelmora.state_text(dict(STATE, meaning='entry')) == (
        'code: 2\nmeaning: entry\nidentity: "Windows 98 SE"\nfile name: "old"\n')
    identity = dict(STATE, code=255, meaning='identity', identity=u'Caf\u00c3\u00a9', file_name=None)
    assert pelmora.state_text(identity) == (
        'code: 255\nmeaning: identity\nidentity: "Caf\\xc3\\xa9"\nfile name: none\n')
    assert pelmora.state_text(dict(code=None, meaning=None)) == (
        'code: none\nmeaning: none\nidentity: none\nfile name: none\n')


def preview(fields, changes=({'offset': 964, 'old': 2, 'new': 255},), restart=False):
    return dict(exit_code=0, message='', detail='', restart=restart, sectors_written=63,
                fields=fields, changes=list(changes))


def test_predicted_state_after_an_identity():
    fields = dict(code=dict(old=2, new=255), meaning=dict(old='entry', new='identity'),
                  identity=dict(old=u'Windows 98 SE', new=u'Caf\u00c3\u00a9'), file_name=dict(old=u'old', new=u''))
    want = pelmora.wanted(dict(identity=u'Caf\u00e9'))
    after = pelmora.predicted(STATE, preview(fields), want)
    assert after == dict(STATE, code=255, meaning='identity', identity=u'Caf\u00c3\u00a9',
                         identity_field=u'Caf\u00c3\u00a9', file_name=u'', file_name_terminated=True)
    assert pelmora.preview_refusal(after, preview(fields), want) is None


def test_predicted_state_without_a_change_is_the_state_before():
    want = pelmora.wanted(dict(entry=2))
    assert pelmora.predicted(STATE, preview({}, changes=()), want) == STATE


@pytest.mark.parametrize('request_, after, restart, reason', [
    (dict(entry=2), dict(code=2, file_name=u''), True, 'would restart the machine'),
    (dict(entry=7), dict(code=2, file_name=u''), False, 'the code 2, not 7'),
    (dict(identity=u'Caf\u00e9'), dict(code=255, identity=u'Caf\u00e9', file_name=u''), False,
     'the identity "Caf\\xe9", not "Caf\\xc3\\xa9"'),
    (dict(entry=2, image=u'b.cfg'), dict(code=2, file_name=u'b.cfg'), False, 'the file name "b.cfg", not "b"'),
    (dict(entry=2, image=u'b'), dict(code=2, file_name=None), False, 'the file name none, not "b"'),
])
def test_preview_refusal(request_, after, restart, reason):
    why = pelmora.preview_refusal(dict(STATE, **after), preview({}, restart=restart), pelmora.wanted(request_))
    assert why is not None and reason in why


def test_no_file_name_room_is_fine_without_a_file_name():
    after = dict(STATE, code=3, file_name=None)
    assert pelmora.preview_refusal(after, preview({}), pelmora.wanted(dict(entry=3))) is None


@pytest.mark.parametrize('data, expected', [
    (dict(code=2, preview=preview({})), None),
    (dict(code=2), None),
    (dict(code=2, error=dict(exit_code=4, message='EMBRL parm string is too small!\n', detail='p is 40'),
          preview=dict(preview({}), exit_code=4, message='EMBRL parm string is too small!\n', detail='p is 40')),
     dict(msg='EMBRL parm string is too small!', exit_code=4, detail='p is 40')),
    (dict(device='x', error=dict(exit_code=2, message='Unable to open device.\n', detail='cannot open "x"')),
     dict(msg='Unable to open device.', exit_code=2, detail='cannot open "x"')),
    (dict(code=2, preview=dict(preview({}), exit_code=1, message='The /run and /ims switches cannot be used together.')),
     dict(msg='The /run and /ims switches cannot be used together.', exit_code=1, detail='')),
    (dict(device='x', error=dict(exit_code=6, message='', detail='cannot save sectors 0 to 62: File exists')),
     dict(msg='cannot save sectors 0 to 62: File exists', exit_code=6, detail='cannot save sectors 0 to 62: File exists')),
])
def test_failure_from_pelmora_show(data, expected):
    run = dict(rc=7, stdout='out', stderr='err')
    assert pelmora.failure(data, run) == (None if expected is None else dict(expected, **run))


def test_state_of_names_the_device_as_given():
    data = dict(STATE, preview=preview({}), error=None)
    assert pelmora.state_of(data, '/dev/disk/by-id/ata-x') == dict(STATE, device='/dev/disk/by-id/ata-x')
    assert pelmora.state_of(data) == STATE
