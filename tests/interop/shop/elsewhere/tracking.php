<?php
// Lookups handed over to other systems: data/elsewhere.json maps an id to
// the address the visitor is sent to.
require __DIR__ . '/../lib/shop.php';

shop_log();
$targets = json_decode(file_get_contents(SHOP_DATA . '/elsewhere.json'), true) ?: [];
$id = $_GET['id'] ?? '';
if (isset($targets[$id])) {
    header('Location: ' . $targets[$id], true, 302);
    exit;
}
header('Content-Type: application/json; charset=utf-8');
echo shop_answer($id);
