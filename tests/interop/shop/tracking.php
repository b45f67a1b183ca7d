<?php
// Shipment lookup: tracking.php?id=... answers in UTF-8 JSON, and keeps a
// session so that the counter can see how many checks a visitor made.
require __DIR__ . '/lib/shop.php';

session_start();
$_SESSION['checks'] = ($_SESSION['checks'] ?? 0) + 1;
shop_log(['session' => session_id(), 'checks' => $_SESSION['checks']]);

header('Content-Type: application/json; charset=utf-8');
echo shop_answer($_GET['id'] ?? '');
