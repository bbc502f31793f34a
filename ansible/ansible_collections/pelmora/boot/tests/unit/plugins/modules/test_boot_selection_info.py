# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible_collections.pelmora.boot.plugins.module_utils import pelmora
from ansible_collections.pelmora.boot.plugins.modules import boot_selection_info
from ansible_collections.pelmora.boot.tests.unit.plugins.modules.fakes import SAMPLE, SHOW, shown

DEVICE = '/dev/disk/by-id/usb-Generic_Flash_Disk_0123456789AB-0:0'


@pytest.mark.parametrize('check_mode', [False, True])
def test_reads_the_stored_selection_through_a_private_drive_map(run_module, check_mode):
    failed, result, calls = run_module(boot_selection_info.main, dict(device=DEVICE, pelmora_show=SHOW),
                                       [(0, shown(SAMPLE), '')], check_mode=check_mode)
    assert not failed and not result['changed']
    assert result['selection'] == dict(SAMPLE, device=DEVICE)
    assert [call.args for call in calls] == [[SHOW.encode(), b'--json']]
    assert calls[0].drive_map == b'80=disk\n' and calls[0].link == DEVICE
    assert not os.path.exists(calls[0].cwd)


def test_chdir_uses_its_drive_map(run_module, tmp_path):
    failed, result, calls = run_module(boot_selection_info.main, dict(chdir=str(tmp_path), pelmora_show=SHOW),
                                       [(0, shown(SAMPLE), '')])
    assert not failed and result['selection'] == SAMPLE and calls[0].cwd == str(tmp_path)
    assert 'device' not in result


def test_records_not_found_fail_with_pelmoras_message(run_module):
    data = json.dumps(dict(drive_map_entry=0, device='disk', error=dict(
        exit_code=4, message='EMBR not found!\n', detail='no "EMBR" at byte 512 (sector 1) or at byte 1024 (sector 2)')))
    failed, result, calls = run_module(boot_selection_info.main, dict(device=DEVICE, pelmora_show=SHOW),
                                       [(4, data, 'pelmora-show: no "EMBR"')])
    assert failed and result['msg'] == 'EMBR not found!' and result['exit_code'] == 4
    assert (result['rc'], result['stdout'], result['stderr']) == (4, data, 'pelmora-show: no "EMBR"')
    assert result['detail'].startswith('no "EMBR"') and result['device'] == DEVICE


def test_device_auto_reads_the_one_disk_with_the_records(run_module, monkeypatch):
    monkeypatch.setattr(pelmora, 'BY_ID_DIRECTORY', '/nonexistent/by-id')
    scan = dict(disks=[dict(device='/dev/sdb', records=True, message=''),
                       dict(device='/dev/sda', records=False, message='EMBR not found!\n')],
                disks_skipped=0, drive_map_line='80=/dev/sdb', udev_rule=None)
    failed, result, calls = run_module(boot_selection_info.main, dict(device='auto', pelmora_show=SHOW),
                                       [(0, json.dumps(scan), ''), (0, shown(SAMPLE), '')])
    assert not failed and result['device'] == '/dev/sdb' and calls[1].link == '/dev/sdb'
    assert result['selection'] == dict(SAMPLE, device='/dev/sdb')


def test_a_missing_chdir_runs_nothing(run_module, tmp_path):
    failed, result, calls = run_module(boot_selection_info.main,
                                       dict(chdir=str(tmp_path / 'none'), pelmora_show=SHOW), [])
    assert failed and 'is not a directory' in result['msg'] and calls == []
