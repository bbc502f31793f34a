# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import stat

import pytest

from ansible_collections.pelmora.boot.plugins.modules import boot_selection
from ansible_collections.pelmora.boot.tests.unit.plugins.modules.fakes import PELMORA, SAMPLE, SHOW, shown

DEVICE = '/dev/disk/by-id/ata-WDC_WD5000AAKX-001CA0_WD-WCAYUJ123456'
PROGRAMS = dict(pelmora=PELMORA, pelmora_show=SHOW)
LINUX = dict(code=dict(old=2, new=255), meaning=dict(old='entry', new='identity'),
             identity=dict(old=u'Windows 98 SE', new=u'Linux'))
LINUX_CHANGES = [dict(offset=939, old=87, new=76), dict(offset=964, old=2, new=255)]
LINUX_AFTER = dict(SAMPLE, code=255, meaning='identity', identity=u'Linux', identity_field=u'Linux')


def args(**options):
    return dict(PROGRAMS, device=DEVICE, **options)


def preview_call(words):
    return [SHOW.encode(), b'--json', b'--', words]


def test_real_run_previews_writes_with_noreboot_and_reads_back(run_module):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
        (0, '\n', ''),
        (0, shown(LINUX_AFTER, {}, ()), ''),
    ])
    assert not failed and result['changed']
    assert [call.args for call in calls] == [
        preview_call(b'Linux/noreboot'), [PELMORA.encode(), b'Linux/noreboot'], preview_call(b'Linux/noreboot')]
    assert result['selection'] == dict(LINUX_AFTER, device=DEVICE)
    assert result['previous'] == dict(SAMPLE, device=DEVICE)
    assert result['command_line'] == 'Linux/noreboot'
    assert 'backup_file' not in result and 'diff' not in result
    for call in calls:
        assert call.drive_map == b'80=disk\n' and call.link == DEVICE
        assert call.kwargs['expand_user_and_vars'] is False and call.kwargs['ignore_invalid_cwd'] is False
        assert os.path.basename(call.cwd).startswith('pelmora-')
    assert len(set(call.cwd for call in calls)) == 1 and not os.path.exists(calls[0].cwd)


@pytest.mark.parametrize('options, words', [
    (dict(entry=3), b'3/noreboot'),
    (dict(entry=3, image='backup.cfg'), b'3/ims=backup.cfg/noreboot'),
    (dict(keyword='shutdown', program='tool.exe'), b'/Shutdown/run=tool.exe/noreboot'),
    (dict(identity=u'Main syst\u00e8me', image='$HOME/~x'), b'Main syst\xc3\xa8me/ims=$HOME/~x/noreboot'),
])
def test_command_line_reaches_pelmora_show_as_one_argument(run_module, options, words):
    failed, result, calls = run_module(boot_selection.main, args(**options), [
        (0, shown(SAMPLE, dict(code=dict(old=2, new=3)), [dict(offset=964, old=2, new=3)], exit_code=4,
                  message='EMBRL parm string is too small!\n'), ''),
    ])
    assert failed and result['exit_code'] == 4
    assert [call.args for call in calls] == [preview_call(words)]


def test_chdir_runs_in_that_directory_with_its_drive_map(run_module, tmp_path):
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, chdir=str(tmp_path), entry=2), [
        (0, shown(SAMPLE, {}, ()), ''),
    ])
    assert not failed and not result['changed']
    assert calls[0].cwd == str(tmp_path) and calls[0].drive_map is None
    assert result['selection']['device'] == 'disk' and os.path.isdir(str(tmp_path))


def test_nothing_to_change_runs_no_pelmora_and_makes_no_backup(run_module, tmp_path):
    backups = tmp_path / 'backups'
    failed, result, calls = run_module(
        boot_selection.main, args(entry=2, backup=True, backup_dir=str(backups)),
        [(0, shown(SAMPLE, {}, ()), '')], diff=True)
    assert not failed and not result['changed'] and len(calls) == 1
    assert result['selection'] == result['previous'] == dict(SAMPLE, device=DEVICE)
    assert result['diff']['before'] == result['diff']['after']
    assert not backups.exists()


def test_check_mode_only_previews(run_module, tmp_path):
    backups = tmp_path / 'backups'
    failed, result, calls = run_module(
        boot_selection.main, args(identity='Linux', backup=True, backup_dir=str(backups)),
        [(0, shown(SAMPLE, LINUX, LINUX_CHANGES), '')], check_mode=True, diff=True)
    assert not failed and result['changed'] and len(calls) == 1
    assert result['selection'] == dict(LINUX_AFTER, device=DEVICE)
    assert result['diff']['before'] == (
        'code: 2\nmeaning: entry number 2\nidentity: "Windows 98 SE"\nfile name: ""\n')
    assert result['diff']['after'] == (
        'code: 255\nmeaning: the boot item identity\nidentity: "Linux"\nfile name: ""\n')
    assert not backups.exists()


def test_backup_is_saved_by_pelmora_show_before_the_write(run_module, tmp_path):
    backups = tmp_path / 'new' / 'backups'
    backups.parent.mkdir()
    failed, result, calls = run_module(
        boot_selection.main, args(identity='Linux', backup=True, backup_dir=str(backups)), [
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
            (0, '\n', ''),
            (0, shown(LINUX_AFTER, {}, ()), ''),
        ])
    assert not failed and result['changed']
    name = result['backup_file']
    assert os.path.dirname(name) == str(backups) and os.path.basename(name).startswith('sectors-0-62-')
    assert calls[1].args == [SHOW.encode(), b'--json', b'--save', name.encode(), b'--', b'Linux/noreboot']
    assert calls[2].args == [PELMORA.encode(), b'Linux/noreboot']
    assert stat.S_IMODE(os.stat(str(backups)).st_mode) == 0o700


def test_records_that_change_before_the_backup_stop_the_write(run_module, tmp_path):
    failed, result, calls = run_module(
        boot_selection.main, args(identity='Linux', backup=True, backup_dir=str(tmp_path)), [
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
            (0, shown(SAMPLE, LINUX, LINUX_CHANGES[1:]), ''),
        ])
    assert failed and 'nothing was written' in result['msg'] and len(calls) == 2


@pytest.mark.parametrize('options', [
    dict(identity='2000'), dict(identity='3/x'), dict(identity=' 7'), dict(identity='/next'),
    dict(identity='a/noreboot'), dict(identity='a/ims=x'), dict(identity='x' * 26), dict(identity='--x'),
    dict(entry=2, image='a/NOREBOOT'), dict(entry=2, program='p' * 64), dict(entry=0), dict(entry=256),
])
def test_refusals_run_nothing(run_module, options):
    failed, result, calls = run_module(boot_selection.main, args(**options), [])
    assert failed and result['msg'].startswith('refused: ') and calls == []
    assert result['command_line'].endswith('/noreboot')


@pytest.mark.parametrize('options, message', [
    (dict(entry=1, identity='a'), 'mutually exclusive'),
    (dict(keyword='next', entry=2), 'mutually exclusive'),
    (dict(entry=1, image='a', program='b'), 'mutually exclusive'),
    (dict(entry=1, chdir='/tmp'), 'mutually exclusive'),
    (dict(image='a'), 'one of the following is required: entry, identity, keyword'),
    (dict(keyword='Next'), 'value of keyword must be one of'),
])
def test_option_combinations_that_are_refused(run_module, options, message):
    failed, result, calls = run_module(boot_selection.main, args(**options), [])
    assert failed and message in result['msg'] and calls == []


def test_a_drive_is_required(run_module):
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, entry=1), [])
    assert failed and 'device, chdir' in result['msg'] and calls == []


def test_relative_device_is_refused(run_module):
    failed, result, calls = run_module(boot_selection.main, dict(PROGRAMS, entry=1, device='disk.img'), [])
    assert failed and 'absolute path' in result['msg'] and calls == []


@pytest.mark.parametrize('fields, restart, reason', [
    (LINUX, True, 'would restart the machine'),
    (dict(LINUX, identity=dict(old=u'Windows 98 SE', new=u'Linu')), False, 'the identity "Linu", not "Linux"'),
    (dict(LINUX, code=dict(old=2, new=254)), False, 'the code 254, not 255'),
    (dict(LINUX, file_name=dict(old=u'', new=u'x')), False, 'the file name "x", not ""'),
])
def test_a_preview_other_than_the_request_is_refused(run_module, fields, restart, reason):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, fields, LINUX_CHANGES, restart=restart), ''),
    ])
    assert failed and reason in result['msg'] and len(calls) == 1


def test_identity_outside_ascii_compares_as_bytes(run_module):
    fields = dict(LINUX, identity=dict(old=u'Windows 98 SE', new=u'Caf\u00c3\u00a9 \\"'))
    failed, result, calls = run_module(boot_selection.main, args(identity=u'Caf\u00e9 \\"'), [
        (0, shown(SAMPLE, fields, LINUX_CHANGES), ''),
    ], check_mode=True, diff=True)
    assert not failed and result['changed']
    assert 'identity: "Caf\\xc3\\xa9 \\\\\\""\n' in result['diff']['after']


@pytest.mark.parametrize('data, msg, exit_code, detail', [
    (shown(SAMPLE, {}, (), exit_code=4, message='EMBRL parm string is too small!\n', detail='p is 80, needs 81'),
     'EMBRL parm string is too small!', 4, 'p is 80, needs 81'),
    (json.dumps(dict(device='disk', error=dict(exit_code=2, message='Unable to open device.\n',
                                               detail='cannot open "disk": No such file or directory'))),
     'Unable to open device.', 2, 'cannot open "disk": No such file or directory'),
    (json.dumps(dict(device='disk', error=dict(exit_code=3, message='HD Read Error\n', detail='only 10000'))),
     'HD Read Error', 3, 'only 10000'),
])
def test_pelmora_failures_from_the_preview(run_module, data, msg, exit_code, detail):
    failed, result, calls = run_module(boot_selection.main, args(entry=3, program='x'), [(exit_code, data, '')])
    assert failed and (result['msg'], result['exit_code'], result['detail']) == (msg, exit_code, detail)
    assert len(calls) == 1


def test_pelmora_show_without_json(run_module):
    failed, result, calls = run_module(boot_selection.main, args(entry=3), [(1, '', 'pelmora-show: wrong option')])
    assert failed and 'no JSON' in result['msg'] and result['stderr'] == 'pelmora-show: wrong option'


def test_pelmora_failing_after_the_preview(run_module):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
        (5, '\nHD Write Error\n', ''),
        (0, shown(SAMPLE), ''),
    ])
    assert failed and result['msg'] == 'HD Write Error' and result['exit_code'] == 5
    assert result['selection'] == dict(SAMPLE, device=DEVICE)
    assert calls[2].args == [SHOW.encode(), b'--json']


@pytest.mark.parametrize('after', [
    shown(LINUX_AFTER, {}, LINUX_CHANGES[:1]),
    shown(dict(LINUX_AFTER, identity=u'Linux2', identity_field=u'Linux2'), {}, ()),
    shown(dict(LINUX_AFTER, embrl_offset=1405), {}, ()),
])
def test_read_back_other_than_the_preview_fails(run_module, after):
    failed, result, calls = run_module(boot_selection.main, args(identity='Linux'), [
        (0, shown(SAMPLE, LINUX, LINUX_CHANGES), ''),
        (0, '\n', ''),
        (0, after, ''),
    ])
    assert failed and 'other than the one previewed' in result['msg']
    assert result['expected'] == dict(LINUX_AFTER, device=DEVICE)
