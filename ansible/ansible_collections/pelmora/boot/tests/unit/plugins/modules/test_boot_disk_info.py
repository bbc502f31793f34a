# -*- coding: utf-8 -*-
# Copyright (c) 2026 The pelmora developers
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible_collections.pelmora.boot.plugins.module_utils import pelmora
from ansible_collections.pelmora.boot.plugins.modules import boot_disk_info
from ansible_collections.pelmora.boot.tests.unit.plugins.modules.fakes import SHOW

SDA = dict(device='/dev/sda', bytes=500107862016, records=True, message='', embrl_sector=1, code=2,
           meaning='entry', identity=u'Windows 98 SE', file_name=u'')
SDB = dict(device='/dev/sdb', bytes=16013942784, records=False, message='EMBR not found!\n', embrl_sector=None,
           code=None, meaning=None, identity=None, file_name=None)
RULE = u'SUBSYSTEM=="block", ENV{DEVTYPE}=="disk", ENV{ID_SERIAL}=="WDC_1", SYMLINK+="bootdisk"'


def scan(disks, **keys):
    data = dict(disks=disks, disks_skipped=0, drive_map_line=None, udev_rule=None)
    data.update(keys)
    return json.dumps(data)


@pytest.mark.parametrize('rc, out, boot_disk, reason', [
    (0, scan([SDA, SDB], drive_map_line='80=/dev/sda', udev_rule=RULE, udev_rule_reason=None), '/dev/sda', None),
    (0, scan([dict(SDA, by_id='/dev/disk/by-id/ata-WDC_1'), SDB], drive_map_line='80=/dev/sda'),
     '/dev/disk/by-id/ata-WDC_1', None),
    (4, scan([SDB], udev_rule_reason='no disk holds the records'), None, 'no disk holds the records'),
    (0, scan([SDA, dict(SDA, device='/dev/sdb')]), None, None),
])
def test_the_scan_as_returned(run_module, monkeypatch, rc, out, boot_disk, reason):
    monkeypatch.setattr(pelmora, 'BY_ID_DIRECTORY', '/nonexistent/by-id')
    failed, result, calls = run_module(boot_disk_info.main, dict(pelmora_show=SHOW), [(rc, out, '')])
    data = json.loads(out)
    assert not failed and not result['changed'] and result['boot_disk'] == boot_disk
    assert result['disks'] == data['disks'] and result['drive_map_line'] == data['drive_map_line']
    assert result['udev_rule'] == data['udev_rule'] and result['udev_rule_reason'] == reason
    assert calls[0].args == [SHOW.encode(), b'--scan', b'--json']


@pytest.mark.parametrize('rc, out, err', [
    (1, '', 'pelmora-show: unknown option --scan'),
    (0, 'not json', ''),
    (0, json.dumps(dict(disks='x')), ''),
    (2, scan([SDA]), ''),
])
def test_only_a_scan_that_cannot_run_fails(run_module, rc, out, err):
    failed, result, calls = run_module(boot_disk_info.main, dict(pelmora_show=SHOW), [(rc, out, err)])
    assert failed and result['msg'].startswith('pelmora-show --scan cannot run')
    assert (result['rc'], result['stdout'], result['stderr']) == (rc, out, err)


def test_the_by_id_link_is_found_where_the_scan_gives_none(monkeypatch, tmp_path):
    device = tmp_path / 'sda'
    device.write_text(u'')
    links = tmp_path / 'by-id'
    links.mkdir()
    os.symlink(str(tmp_path / 'sdb'), str(links / 'ata-A_other'))
    os.symlink('../sda', str(links / 'wwn-0x5'))
    os.symlink('../sda', str(links / 'ata-B_1'))
    monkeypatch.setattr(pelmora, 'BY_ID_DIRECTORY', str(links))
    assert pelmora.disk_path(dict(device=str(device))) == str(links / 'ata-B_1')
    assert pelmora.disk_path(dict(device=str(tmp_path / 'sdc'))) == str(tmp_path / 'sdc')
    # A scan that names the link, or says there is none, is taken at its word.
    assert pelmora.disk_path(dict(device=str(device), by_id_link='/dev/disk/by-id/x')) == '/dev/disk/by-id/x'
    assert pelmora.disk_path(dict(device=str(device), by_id=None)) == str(device)
