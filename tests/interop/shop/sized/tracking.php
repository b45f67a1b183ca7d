<?php
// The lookup behind a cache plugin that announces the length of its answer.
require __DIR__ . '/../lib/shop.php';

shop_log();
$body = shop_answer($_GET['id'] ?? '');
header('Content-Type: application/json; charset=utf-8');
header('Content-Length: ' . strlen($body));
echo $body;
