<?php
// The shop while its database is down: the framework's HTML error page.
require __DIR__ . '/../lib/shop.php';

shop_log();
http_response_code(500);
header('Content-Type: text/html; charset=utf-8');
?>
<!DOCTYPE html>
<html lang="ru">
<head><meta charset="utf-8"><title>Ошибка сервера</title></head>
<body><h1>Внутренняя ошибка сервера</h1><p>База данных временно недоступна.</p></body>
</html>
