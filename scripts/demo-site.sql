-- The demo's sample site: one loop of this controller (computer name "demo")
-- on COM1, which HalvexServer.reg maps to the reader simulator.
--   reader 1  Entry           card reader, entry
--   reader 2  Exit            card reader, exit
--   reader 3  Ticket Spitter  issues paper tickets at the entry
--   reader 4  Barcode Exit    takes the tickets at the exit
-- Lot 1 holds 50 cars: passages at the entries add, at the exits subtract;
-- so do the vehicle detectors on counter 1 of readers 1 and 2.
-- Card 1001 (Ann Smith) is valid at any time, card 1002 (Bob Jones) expired.
INSERT INTO settings (stup_pbrst, soft_pb, soft_group, soft_path, reset_halvexsql) VALUES (0, 0, 0, 0, 0);
INSERT INTO loop (id, name, enabled, port, rfmodem) VALUES (1, 'demo', 1, 1, 0);
INSERT INTO messages (id, idle, gateup, accepted, not_on_file, access, inac_tive, passback, max_group, not_on_path)
  VALUES (1, 'Welcome', 'Please drive on', 'Welcome %f', 'Card %c unknown', 'No access now',
          'Card expired', 'Passback', 'Group full', 'Wrong way');
INSERT INTO lot (id, lot_count, max_capacity) VALUES (1, 0, 50);
INSERT INTO device (id, loop_id, addr_ess, name, msg_id, dir_ection, open_pulse, lot_id, device_type,
                    lf_enabled, lf_output, lf_sign, special_out)
  VALUES (1, 1, 1, 'Entry', 1, 1, 5, 1, 0, 1, 2, 1, 0),
         (2, 1, 2, 'Exit', 1, 2, 5, 1, 0, 0, 0, 0, 0),
         (3, 1, 3, 'Ticket Spitter', 1, 1, 5, 1, 1, 0, 0, 0, 0),
         (4, 1, 4, 'Barcode Exit', 1, 2, 5, 1, 2, 0, 0, 0, 0);
INSERT INTO counters (id, lot_id) VALUES (1, 1);
INSERT INTO counter_item (device_id, input, cntr_id, chg_lot)
  VALUES (1, 7, 1, 1), (2, 7, 1, 2), (3, 7, 1, 1), (4, 7, 1, 2),
         (1, 2, 1, 1), (2, 2, 1, 2);
INSERT INTO card_type (id, access_level_id, no_expiry_flg, msg_id) VALUES (1, 1, 1, 1), (2, 1, 0, 1);
INSERT INTO card (number, type_id, first_name, last_name, in_lot, in_gate, start_dt, exp_iry)
  VALUES (1001, 1, 'Ann', 'Smith', 0, -1, NULL, NULL),
         (1002, 2, 'Bob', 'Jones', 0, -1, '2020-01-01 00:00:00', '2021-01-01 00:00:00');
-- Access level 1: all day, every day and holiday, at both card readers.
INSERT INTO a_l_range (id, access_level_id, day_1, day_2, day_3, day_4, day_5, day_6, day_7, day_8, day_9,
                       start_time, end_time)
  VALUES (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, '00:00:00', '00:00:00');
INSERT INTO a_l_range_device (a_l_range_id, device_id) VALUES (1, 1), (1, 2);
